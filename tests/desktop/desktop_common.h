// What the desktop drivers share: driving the game program's window in a
// real X server the way a player does (keys sent to the window, the close
// button), waiting with a bound, and reading the PNG files the program writes.
#pragma once

#include "png_rgb.h"
#include "x11_player.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The player's side shared with the other drivers.
using x11_player::find_window;
using x11_player::read_file;
using x11_player::request_close;
using x11_player::send_key;
using x11_player::sleep_ms;
using x11_player::wait_for;

// The window's contents as the X server holds them, as RGB bytes.
inline bool window_rgb(Display* dpy, Window win, int* w, int* h, std::string* rgb) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, win, &attr)) return false;
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    *w = attr.width;
    *h = attr.height;
    rgb->clear();
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) {
            const unsigned long px = XGetPixel(img, x, y);
            rgb->push_back(static_cast<char>(px >> 16 & 0xFF));
            rgb->push_back(static_cast<char>(px >> 8 & 0xFF));
            rgb->push_back(static_cast<char>(px & 0xFF));
        }
    XDestroyImage(img);
    return true;
}

// An 8-bit RGB PNG with filter 0 on every row (kept as a test artefact).
inline bool write_png_rgb(const fs::path& path, const std::string& rgb, int w, int h) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back('\0');
        raw.append(rgb, static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    }
    uLongf n = compressBound(raw.size());
    std::string packed(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
        return false;
    packed.resize(n);
    auto be32 = [](std::string& out, unsigned v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xFF));
    };
    std::string file = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        be32(file, static_cast<unsigned>(data.size()));
        std::string body = std::string(type, 4) + data;
        file += body;
        be32(file, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    be32(ihdr, static_cast<unsigned>(w));
    be32(ihdr, static_cast<unsigned>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    chunk("IDAT", packed);
    chunk("IEND", "");
    std::ofstream(path, std::ios::binary) << file;
    return true;
}

}  // namespace desktop
