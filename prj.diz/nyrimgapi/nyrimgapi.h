// The image container in one include: the header record, allocation, views, copy and fill,
// and the flips, rotation and transposition built on them.
#ifndef NYRIMGAPI_NYRIMGAPI_H
#define NYRIMGAPI_NYRIMGAPI_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgapi/dizimg-transform.h"

#endif  // NYRIMGAPI_NYRIMGAPI_H
