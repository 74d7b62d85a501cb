// PLACEHOLDER: replaced by the game database.
#include "cartridge/game_db.h"
const GameDatabaseEntry* game_db_entries(size_t* count) { *count = 0; return nullptr; }
