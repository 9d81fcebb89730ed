#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_input_file(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long read_block(int fd, unsigned char* block, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        ssize_t got = ::read(fd, block + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Hand over what arrived; the next read reports the error.
            return total > 0 ? static_cast<long>(total) : -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

void close_input_file(int fd) {
    if (fd >= 0) ::close(fd);
}

bool is_same_file(const std::string& name, int fd) {
    struct stat a {}, b {};
    if (::stat(name.c_str(), &a) != 0 || ::fstat(fd, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE* create_binary_file(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 15);
    return f;
}

bool write_through(std::FILE* f, const void* data, std::size_t size) {
    if (std::fflush(f) != 0) return false;
    const int fd = fileno(f);
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TextFile::create(const std::string& name) {
    file_ = std::fopen(name.c_str(), "wb");
    failed_ = false;
    return file_ != nullptr;
}

void TextFile::write(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

bool TextFile::close() {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    return ok;
}

TextFile::~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
}
