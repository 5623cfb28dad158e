// SPDX-License-Identifier: GPL-3.0-or-later
// Every setting of the program, as the layers declare them beside their own
// code, for the front ends, which read and offer settings but include
// nothing below the model.
#pragma once

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/MetadataLookup.h"
#include "model/ReadOffset.h"
#include "rip/RipSettings.h"
#include "rip/read/SecureReadSettings.h"
