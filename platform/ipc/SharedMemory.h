#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo {

// A named block of memory that every process of this user can map (POSIX
// shared memory). Created private to the user (mode 0600); a block of that
// name that belongs to another user is refused, since whoever owns it can
// read what is written and write what is read.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the block or creates it; one smaller than size (a creator that
    // has not sized it yet, or an older writer) is grown to size. *pCreated
    // tells whether this call made it. 0, or the errno of the failing step.
    int Create(const std::string& name, size_t size, bool* pCreated);
    // Maps the whole size read/write. 0 or an errno.
    int Map();
    void Unmap();
    void Close();

    // Null until mapped.
    uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_Size; }

    // Removes the name; processes that hold the block keep it.
    static void Unlink(const std::string& name);

private:
    int m_Handle = -1;
    size_t m_Size = 0;
    uint8_t* m_pData = nullptr;
};

}  // namespace vemo
