// The element-wise image operations in one include.
#ifndef NYRIMGPRC_NYRIMGPRC_H
#define NYRIMGPRC_NYRIMGPRC_H

#include "nyrimgprc/convert.h"
#include "nyrimgprc/merge.h"

#endif  // NYRIMGPRC_NYRIMGPRC_H
