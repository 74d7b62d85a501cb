// A throw-away directory tree for the mods tests: created under the system's
// temporary directory with a unique name, removed with everything in it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Gives each test a private directory that lives as long as the object. The constructor creates
// the root, the helpers resolve their relative names against it through path(), and the destructor
// deletes the whole tree. Writing a file or making a link first creates the parent directories, so
// tests need no setup order. Copying is disabled because two owners would both delete one root.
struct TempTree {
    std::filesystem::path root;

    TempTree() {
        // The process id separates parallel runs, and the counter separates trees within one
        // process, even when two read the same clock value.
        static std::atomic<unsigned> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        root = std::filesystem::temp_directory_path() /
               ("cyc-mods-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(now));
        std::filesystem::create_directories(root);
    }
    ~TempTree() {
        // The error_code overload does not throw on filesystem errors; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::filesystem::path path(std::string_view rel) const { return root / std::filesystem::path(rel); }

    void write(std::string_view rel, std::string_view text) const {
        const std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
    }
    void write_bytes(std::string_view rel, const std::vector<unsigned char>& bytes) const {
        write(rel, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::string read(std::string_view rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void mkdir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
    void symlink(std::string_view target, std::string_view rel) const {
        std::filesystem::create_directories(path(rel).parent_path());
        std::filesystem::create_symlink(std::filesystem::path(target), path(rel));
    }
    bool exists(std::string_view rel) const {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link still counts as existing.
        return std::filesystem::symlink_status(path(rel), ec).type() != std::filesystem::file_type::not_found;
    }
};
