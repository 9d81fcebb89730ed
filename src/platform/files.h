// The file layer: the JPEG file read in whole blocks, output streams, text files with CR LF.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class WholePageWrites;

// File names are byte strings as the system gives them; on Windows, which gives them as UTF-16,
// they are held as UTF-8 and every call below opens them by the wide functions, so that any
// name the system allows opens, and paths past 260 characters too.

// Turns the program's arguments into the strings the program holds its names in.
std::vector<std::string> program_arguments(int argc, char** argv);
#if defined(_WIN32)
std::vector<std::string> program_arguments(int argc, wchar_t** argv);
#endif

// A name as the report shows it: on Windows in code page 932, the report's own, with '?' for a
// character it has no code for; elsewhere the bytes as given.
std::string name_for_console(const std::string& name);

// Whether the open or create just failed for want of memory (the C library's, or the system's):
// asked right after the failure, before anything else can change errno. Cleared before each
// open below.
bool open_failed_for_memory();

// Opens the JPEG file read-only; -1 when it cannot be opened or is a directory.
int open_input_file(const std::string& name);
// Reads until the block is full or the file ends, retrying interrupted reads.
// Returns the bytes read (0 at the end of the file) or -1 on a read error.
long read_block(int fd, unsigned char* block, std::size_t size);
void close_input_file(int fd);
// The size of the open file in bytes; -1 where it is no regular file (a pipe, a device).
long long input_file_size(int fd);

// True when the name is an existing file that is the same file as the open descriptor.
bool is_same_file(const std::string& name, int fd);
// The same against an open stream.
bool is_same_file(const std::string& name, std::FILE* f);
// True when both names are existing files and the same file (through a link, say).
bool is_same_file(const std::string& a, const std::string& b);

// Creates a binary output stream with a large buffer (mode "wb": created, or emptied if it
// exists); nullptr on failure.
std::FILE* create_binary_file(const std::string& name);
// Flushes and closes a stream create_binary_file made, what `pages` holds of it written first
// where given; false if a write or the close failed.
bool close_binary_file(std::FILE* f, WholePageWrites* pages = nullptr);
// Writes bytes past the stream's buffer, straight to its file, after what the stream holds;
// retries interrupted and partial writes. With `pages`, the file is written in whole pages (see
// below). False on a write error.
bool write_through(std::FILE* f, WholePageWrites* pages, const void* data, std::size_t size);

// Bytes of one file written in whole pages: the bytes past the last page end a write_through
// call reaches are held back and go first in the next call's write. A file system that caches
// whole pages takes such writes faster (docs/performance.md). What is held must reach the file
// before anything else its writer does can be seen: what it prints (a Console given these pages
// sees to that), the end of its writes, any other write to the stream. Where the file has no
// position (a pipe), or the system no gathered write, nothing is held.
class WholePageWrites {
public:
    WholePageWrites() = default;
    // Writes what is still held, without a report: for the ends that report their own.
    ~WholePageWrites();
    WholePageWrites(const WholePageWrites&) = delete;
    WholePageWrites& operator=(const WholePageWrites&) = delete;
    // Writes what is held; false on a write error, and then nothing is held.
    bool release();
    // The same where what is held is of `f`: before another write to it.
    bool release_if_of(std::FILE* f) { return file_ != f || release(); }

    static constexpr std::size_t page = 4096;

private:
    friend bool write_through(std::FILE* f, WholePageWrites* pages, const void* data, std::size_t size);
    std::FILE* file_ = nullptr;  // whose bytes are held; nullptr until a write
    long long position_ = -1;    // where they go in it; -1 where it has no position
    std::size_t count_ = 0;
    unsigned char bytes_[page];
};

// An open JPEG file, closed by close() or when its owner goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // Takes the descriptor open_input_file gave (-1 for none), closing the one held.
    InputFile& operator=(int fd) {
        close();
        fd_ = fd;
        return *this;
    }
    operator int() const { return fd_; }
    void close() {
        if (fd_ >= 0) close_input_file(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A binary output stream create_binary_file made, closed by close() or, without a report,
// when its owner goes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Takes the stream (nullptr for none), closing the one held.
    OutputFile& operator=(std::FILE* f) {
        (void)close();
        file_ = f;
        return *this;
    }
    operator std::FILE*() const { return file_; }
    // As close_binary_file; true where no stream is held.
    bool close(WholePageWrites* pages = nullptr) {
        std::FILE* f = file_;
        file_ = nullptr;
        return f == nullptr || close_binary_file(f, pages);
    }

private:
    std::FILE* file_ = nullptr;
};

// A text file whose line ends are written as CR LF on every platform (mode "w").
class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;  // one owner: the file is closed once
    TextFile& operator=(const TextFile&) = delete;
    bool create(const std::string& name);
    void write(const std::string& text);  // each '\n' becomes 0x0D 0x0A
    bool close();                         // false if any write or the close failed
    ~TextFile();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};
