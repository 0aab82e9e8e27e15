// Test helper: a reader over given bytes, through a memory-backed file, so
// that the reader's real read(2) path is used.
#ifndef ARRAYSTATS_TEST_INPUT_H
#define ARRAYSTATS_TEST_INPUT_H

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "input/reader.h"

struct memory_input {
    int fd = -1;
    std::vector<char> buffer;
    input_reader in;
};

// Returns false when the file cannot be made.
inline bool open_memory_input(memory_input* m, const std::string& bytes, size_t buffer_size)
{
    m->fd = memfd_create("input", 0);
    if (m->fd < 0)
        return false;
    if (write(m->fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(m->fd, 0, SEEK_SET) != 0)
        return false;
    m->buffer.resize(buffer_size + READ_PADDING);
    reader_init(&m->in, m->fd, m->buffer.data(), buffer_size);
    return true;
}

inline void close_memory_input(memory_input* m)
{
    close(m->fd);
    m->fd = -1;
}

#endif
