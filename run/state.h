// Save states: a complete, byte-exact image of the running machine and its
// cartridge, as tagged sections behind a 32-byte header. Loading checks every
// section before anything is written into the machine, so a refused state
// leaves the machine exactly as it was.
#pragma once

#include <cstddef>

#include "base/types.h"

// Host section hooks. The writer is first asked with no buffer for the byte
// count it needs, then fills a buffer of that size and returns the count
// written. The reader is called with apply = false while validating and with
// apply = true during the commit; it returns whether it accepts the data.
using StateHostWriter = size_t (*)(u8* buffer, size_t capacity);
using StateHostReader = bool (*)(const u8* data, size_t length, bool apply);

// Installs both or none (either null uninstalls both).
void cyc_state_set_host_section(StateHostWriter writer, StateHostReader reader);

// The standard 40-byte host section (format 1; disk-change state, unused here).
void cyc_state_install_default_host_section();

// The program identity stored in every state: the game module's expected
// cartridge metadata hash and the CRC-32 of its name (0 for an empty name).
void cyc_state_set_program_identity(u32 metadata_hash, const char* name);

// The image is allocated with malloc for the caller, who frees it.
bool cyc_state_save(u8** image, size_t* length, char* message, size_t capacity);
bool cyc_state_load(const u8* image, size_t length, char* message, size_t capacity);
// The same with the loaded program's PRG hash (cart_prg_hash()) worked out
// once by the caller: hashing the whole PRG costs more than the rest of a
// save, and the rewind ring saves every few frames.
bool cyc_state_save_as(u32 prg_hash, u8** image, size_t* length, char* message, size_t capacity);
bool cyc_state_load_as(u32 prg_hash, const u8* image, size_t length, char* message, size_t capacity);
bool cyc_state_save_file(const char* path, char* message, size_t capacity);
bool cyc_state_load_file(const char* path, char* message, size_t capacity);

// The 32-bit layout signature this build writes and accepts.
u32 cyc_state_layout_signature();
