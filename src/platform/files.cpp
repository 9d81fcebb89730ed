#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <mutex>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// Binary mode: the system's text mode would turn the JPEG data's CR LF pairs into LF and stop
// at its first 0x1A byte.
int open_read_only(const std::string& name) { return ::_open(name.c_str(), _O_RDONLY | _O_BINARY); }
bool is_directory(int fd) {
    struct _stat64 st {};
    return ::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR) != 0;
}
long read_some(int fd, unsigned char* p, std::size_t n) {
    return ::_read(fd, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}
long write_some(int fd, const unsigned char* p, std::size_t n) {
    return ::_write(fd, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}
void close_handle(int fd) { ::_close(fd); }

// A file's identity on this system: the volume's serial number and the file's index on it
// (stat's inode number is always 0 here).
struct FileIdentity {
    DWORD volume, high, low;
    bool operator==(const FileIdentity&) const = default;
};
bool identity_of(HANDLE h, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}
#else
int open_read_only(const std::string& name) { return ::open(name.c_str(), O_RDONLY); }
bool is_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
}
long read_some(int fd, unsigned char* p, std::size_t n) { return static_cast<long>(::read(fd, p, n)); }
long write_some(int fd, const unsigned char* p, std::size_t n) { return static_cast<long>(::write(fd, p, n)); }
void close_handle(int fd) { ::close(fd); }
#endif

}  // namespace

int open_input_file(const std::string& name) {
    int fd = open_read_only(name);
    if (fd < 0) return -1;
    if (is_directory(fd)) {
        close_handle(fd);
        return -1;
    }
    return fd;
}

long read_block(int fd, unsigned char* block, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        long got = read_some(fd, block + total, size - total);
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
    if (fd >= 0) close_handle(fd);
}

bool is_same_file(const std::string& name, int fd) {
#if defined(_WIN32)
    // Opened for no access and shared every way, so that a file in use still answers.
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity a{}, b{};
    bool known = identity_of(h, a) && identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), b);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return known && a == b;
#else
    struct stat a {}, b {};
    if (::stat(name.c_str(), &a) != 0 || ::fstat(fd, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

namespace {

#if !defined(_WIN32)
// The Q0 stream being written over in place: its descriptor, and a duplicate of it that is left
// on the file when a signal turns the stream's own towards /dev/null. Both -1 when there is none.
std::atomic<int> in_place_stream{-1};
std::atomic<int> in_place_copy{-1};
std::FILE* in_place_file = nullptr;

// Where a stopped run's writing has come to, the file ends: it holds what a fresh file would,
// and no write still under way on another thread can reach it after the cut.
extern "C" void cut_and_stop(int sig) {
    const int copy = in_place_copy.exchange(-1);
    if (copy >= 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) ::dup2(null_fd, in_place_stream.load());
        const off_t end = ::lseek(copy, 0, SEEK_CUR);
        if (end >= 0) (void)::ftruncate(copy, end);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The signals that end a run from outside, where nothing else has taken them.
void cut_on_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
            struct sigaction cut {};
            cut.sa_handler = cut_and_stop;
            sigemptyset(&cut.sa_mask);
            ::sigaction(sig, &cut, nullptr);
        }
    });
}

// Opened as "wb" opens, except that an existing regular file is written over from its start and
// cut where the writing ends (close_binary_file): its pages are used again, not freed and taken
// anew, which for a large file costs more than writing it.
std::FILE* open_in_place(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size > 0) {
        const int copy = ::dup(fd);
        if (copy < 0) {
            // Nothing to cut with: emptied now, as "wb" would.
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return nullptr;
            }
        } else {
            cut_on_signals();
            in_place_stream = fd;
            in_place_copy = copy;
        }
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int copy = in_place_copy.exchange(-1);
        if (copy >= 0) ::close(copy);
        in_place_stream = -1;
        ::close(fd);
    }
    in_place_file = f;
    return f;
}
#endif

}  // namespace

std::FILE* create_binary_file(const std::string& name, bool in_place) {
    std::FILE* f = nullptr;
#if !defined(_WIN32)
    if (in_place)
        f = open_in_place(name);
    else
#endif
    {
        (void)in_place;
        f = std::fopen(name.c_str(), "wb");
    }
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 15);
    return f;
}

bool close_binary_file(std::FILE* f) {
    bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
#if !defined(_WIN32)
    if (f == in_place_file) {
        in_place_file = nullptr;
        // Left where a signal finds it until the cut is made.
        const int copy = in_place_copy.load();
        if (copy >= 0) {
            const off_t end = ::lseek(copy, 0, SEEK_CUR);
            if (end < 0 || ::ftruncate(copy, end) != 0) ok = false;
            in_place_copy = -1;
            ::close(copy);
        }
        in_place_stream = -1;
    }
#endif
    return std::fclose(f) == 0 && ok;
}

bool write_through(std::FILE* f, const void* data, std::size_t size) {
    if (std::fflush(f) != 0) return false;
    const int fd = fileno(f);
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        long n = write_some(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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
