// The game database as stored data: 28-byte little-endian records in the
// layout of GameDatabaseEntry, followed by four zero bytes.
#pragma once

#include <cstddef>

#include "base/types.h"

extern const u8 kGameDatabaseImage[];
extern const size_t kGameDatabaseImageSize;
