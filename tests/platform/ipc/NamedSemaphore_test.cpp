/*
 * Checks the semaphore wrapper against real POSIX semaphores. The names carry the process id, so
 * parallel runs stay apart.
 */
#include "NamedSemaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string UniqueName() { return "/QuorvaTest.Semaphore." + std::to_string(::getpid()); }

// Open reports the missing name as its errno value, and Lock on the unopened object then fails
// instead of waiting.
TEST(NamedSemaphore, IsOpenedNeverCreated) {
    const std::string name = UniqueName();
    vemo::NamedSemaphore semaphore;
    EXPECT_EQ(semaphore.Open(name), ENOENT);
    EXPECT_FALSE(semaphore.IsOpen());
    EXPECT_FALSE(semaphore.Lock(0));
    // Nothing was left behind under the name.
    EXPECT_EQ(::sem_open(name.c_str(), 0), SEM_FAILED);
}

TEST(NamedSemaphore, LocksBetweenHoldersWithABoundedWait) {
    const std::string name = UniqueName();
    // The initial count of 1 makes it a mutex: the first Lock takes the count to 0, and Unlock
    // lets the second holder in.
    sem_t* pProvided = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    ASSERT_NE(pProvided, SEM_FAILED);
    vemo::NamedSemaphore first;
    vemo::NamedSemaphore second;
    ASSERT_EQ(first.Open(name), 0);
    ASSERT_EQ(second.Open(name), 0);
    ASSERT_TRUE(first.Lock(1000));
    EXPECT_FALSE(second.Lock(20));  // held: the wait ends
    first.Unlock();
    EXPECT_TRUE(second.Lock(1000));
    second.Unlock();
    ::sem_close(pProvided);
    ::sem_unlink(name.c_str());
}

}  // namespace
