/*
 * Checks the shared memory wrapper against real POSIX blocks, covering creation, sharing, access
 * mode and refusal. The tests use one name per process, so each unlinks its block before the next
 * begins.
 */
#include "SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string UniqueName() { return "/QuorvaTest.Memory." + std::to_string(::getpid()); }

TEST(SharedMemory, TheFirstOpenerCreatesItPrivateAndOthersShareIt) {
    const std::string name = UniqueName();
    vemo::SharedMemory first;
    vemo::SharedMemory second;
    bool created = false;
    ASSERT_EQ(first.Create(name, 4096, &created), 0);
    EXPECT_TRUE(created);
    ASSERT_EQ(second.Create(name, 4096, &created), 0);
    EXPECT_FALSE(created);
    ASSERT_EQ(first.Map(), 0);
    ASSERT_EQ(second.Map(), 0);
    // 4095 is the last byte of the 4096 asked for, so this also shows that the full length is
    // mapped in both objects.
    first.Data()[4095] = 7;
    EXPECT_EQ(second.Data()[4095], 7);
    struct stat status {};
    // Linux shows POSIX blocks as files under /dev/shm; the name brings its own slash.
    ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    vemo::SharedMemory::Unlink(name);
}

TEST(SharedMemory, ABlockOfAnotherUserIsRefused) {
    // Changing the owner to another user id takes root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a block that belongs to another user";
    }
    const std::string name = UniqueName();
    const int handle = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::fchown(handle, 65534, 65534), 0);
    ::close(handle);
    vemo::SharedMemory memory;
    bool created = true;
    EXPECT_EQ(memory.Create(name, 4096, &created), EACCES);
    EXPECT_EQ(memory.Data(), nullptr);
    vemo::SharedMemory::Unlink(name);
}

TEST(SharedMemory, RefusesNamesItCannotUse) {
    vemo::SharedMemory memory;
    bool created = false;
    EXPECT_NE(memory.Create("", 4096, &created), 0);
    EXPECT_NE(memory.Create("/no/such/block", 4096, &created), 0);
    // No Create has succeeded on this object, so there is nothing to map.
    EXPECT_NE(memory.Map(), 0);
}

}  // namespace
