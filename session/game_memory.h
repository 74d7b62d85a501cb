// The plugins' view of the game's memory: CPU RAM, the cartridge work RAM
// (each access bounded by its size; missing bytes read as 0 and writes to
// them are dropped) and the program as the CPU sees it.
#pragma once

#include "base/types.h"
#include "game/game_module.h"

u8 cpu_ram_get(u16 address);
void cpu_ram_set(u16 address, u8 value);
u8 wram_get(u32 offset);
void wram_set(u32 offset, u8 value);
bool wram_present(u32 offset);
// A byte of CPU space without side effects (RAM or cartridge); 0 when unreadable.
u8 program_peek(u16 address);

// The game's cursor sprite (its tile, with a Y byte that is on screen) is
// in the sprite buffer.
bool cursor_sprite_visible(const GameFacts& facts);
