// The image container in one include: the header record, allocation, views, copy and fill,
// the flips, rotation and transposition built on them, and the channel operations.
#ifndef NYRIMGAPI_NYRIMGAPI_H
#define NYRIMGAPI_NYRIMGAPI_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"

#endif  // NYRIMGAPI_NYRIMGAPI_H
