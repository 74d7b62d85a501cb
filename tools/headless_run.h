// Running an image without a window: loading it, powering the console on,
// running frames with scripted input, and writing what the run produced.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"
#include "machine/machine.h"

// The runner's files go through the durable file service (base/file_io.h);
// these two only put its failures into the runner's messages.

// The whole file into *out, refused above limit bytes (kMaxImageFileSize
// from run/image_file.h for images); false with "PATH: reason" in *error.
bool read_file_bytes(const std::string& path, size_t limit, std::vector<u8>* out, std::string* error);
// Replaces the file at path with the bytes; an existing file is never left
// half written. False with "PATH: cannot write (reason)" in *error.
bool write_file_bytes(const std::string& path, const std::vector<u8>& bytes, std::string* error);

// Whether a file can be written at path once the run is over: its folder
// exists, and nothing there stands in the way (a folder, a pipe, a read-only
// file). False with "PATH: reason" in *error. Checked before running, so that
// a long run is not lost to a misspelt folder.
bool output_path_usable(const std::string& path, std::string* error);

// When the image describes no PRG RAM at all, changes its header so that it
// describes 8 KiB of volatile PRG RAM (iNES byte 8 = 1; NES 2.0 byte 10 = 7).
// Returns true when the header was changed. NROM test programs report
// through work RAM at $6000 that their headers do not declare.
bool image_add_work_ram(std::vector<u8>* image);

// Loads the image into the cartridge (optionally adding work RAM) and powers
// the console on with the frame counter at 0. On refusal nothing runs and
// *error holds the reason.
bool headless_start(std::vector<u8> image, bool add_work_ram, std::string* error);

// CRC-32 of the PixelFrame, entries as little-endian 16-bit values.
u32 pixel_frame_crc();

// The PixelFrame through a 512-entry palette as a PNG file's bytes; empty
// only if encoding fails.
std::vector<u8> png_encode_frame(const PixelFrame& frame, const u32* palette);

// Outputs of a finished run.
bool write_screenshot(const std::string& path, std::string* error);
bool write_cpu_ram(const std::string& path, std::string* error);
bool write_nametable_ram(const std::string& path, std::string* error);

// Save states carry the game's identity (its expected metadata hash and name),
// so that states made here load in the game program and the other way round.
void headless_set_state_identity();
