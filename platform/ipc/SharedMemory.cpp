/*
 * Opens or creates a named block, checks its owner and size, and maps it into the process. Create
 * comes first, then Map, then Data; the destructor unmaps and closes but leaves the name in place.
 */
#include "SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemo {

namespace {

constexpr mode_t kPrivateMode = 0600;

}  // namespace

SharedMemory::~SharedMemory() {
    Unmap();
    Close();
}

int SharedMemory::Create(const std::string& name, size_t size, bool* pCreated) {
    // Before m_Size changes, since munmap needs the size that was mapped.
    Unmap();
    Close();
    if (name.empty() || size == 0) {
        return EINVAL;
    }
    // O_EXCL makes exactly one process the creator; the others get EEXIST and open the existing
    // block.
    bool created = true;
    int handle = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode);
    if (handle < 0 && errno == EEXIST) {
        created = false;
        handle = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (handle < 0) {
        return errno;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        // Saved because close may overwrite errno.
        const int error = errno;
        ::close(handle);
        return error;
    }
    if (status.st_uid != ::geteuid()) {
        ::close(handle);
        return EACCES;
    }
    // Only ever grows: a larger block keeps its length, while m_Size is the size asked for. Added
    // bytes read as zero.
    if (static_cast<uint64_t>(status.st_size) < size && ::ftruncate(handle, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        ::close(handle);
        return error;
    }
    m_Handle = handle;
    m_Size = size;
    if (pCreated != nullptr) {
        *pCreated = created;
    }
    return 0;
}

int SharedMemory::Map() {
    if (m_Handle < 0) {
        return EBADF;
    }
    // A repeated call keeps the existing view.
    if (m_pData != nullptr) {
        return 0;
    }
    void* pView = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Handle, 0);
    if (pView == MAP_FAILED) {
        return errno;
    }
    m_pData = static_cast<uint8_t*>(pView);
    return 0;
}

void SharedMemory::Unmap() {
    if (m_pData != nullptr) {
        ::munmap(m_pData, m_Size);
        m_pData = nullptr;
    }
}

// An existing mapping stays usable after the handle is closed.
void SharedMemory::Close() {
    if (m_Handle >= 0) {
        ::close(m_Handle);
        m_Handle = -1;
    }
}

void SharedMemory::Unlink(const std::string& name) { ::shm_unlink(name.c_str()); }

}  // namespace vemo
