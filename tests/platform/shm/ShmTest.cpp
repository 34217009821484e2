// The shared-memory layer with a real second process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/shm/Shm.h"

namespace {

using namespace platform::shm;
using platform::DWORD;

std::string peerPath() { return MERIDANE_SHM_PEER; }
// The process id keeps parallel runs apart, and the word passed in keeps the tests of one run
// apart, since the names are visible to the whole system.
std::string uniquePrefix(const char* what) { return std::string("shmtest-") + what + "-" + std::to_string(::getpid()); }

// Waits for a child's end with a generous bound.
DWORD awaitExit(pid_t pid) {
    // Up to 3000 polls 10 ms apart, about 30 s. On a timeout the caller gets STILL_ACTIVE, so its
    // comparison fails instead of the test hanging.
    for (int i = 0; i < 3000; ++i) {
        const DWORD code = processExitCode(pid);
        if (code != STILL_ACTIVE) return code;
        usleep(10000);
    }
    return STILL_ACTIVE;
}

TEST(ShmTest, RequestAndReplyWithAnotherProcess) {
    const std::string prefix = uniquePrefix("ping");
    DWORD error = 0;
    // The peer calls create with the same three names and so reaches these same objects. They are
    // made before it starts, so its request can be set at any moment.
    auto mapping = FileMapping::create(prefix + "-map", 4096, &error);
    auto request = Event::create(prefix + "-req", &error);
    auto reply = Event::create(prefix + "-rep", &error);
    ASSERT_TRUE(mapping && request && reply) << error;
    void* view = mapping->mapView(&error);
    ASSERT_TRUE(view);
    const uint32_t n = 41;
    // The number must be in the view before the request is set, because the peer reads it as soon
    // as its wait ends.
    std::memcpy(view, &n, 4);
    pid_t pid = 0;
    ASSERT_TRUE(startProcess(peerPath(), {prefix}, &pid, &error)) << error;
    ASSERT_TRUE(request->set());
    // The peer sets the reply after storing its answer, so the view may be read once this wait
    // succeeds.
    ASSERT_EQ(reply->wait(30000), WAIT_OBJECT_0);
    uint32_t answer = 0;
    std::memcpy(&answer, view, 4);
    EXPECT_EQ(answer, 42u);
    EXPECT_EQ(awaitExit(pid), 0u);
    mapping->unmapView(view);
    // The objects stay under their names after the handles are gone, so the test has to remove
    // them itself.
    mapping->unlinkName();
    request->unlinkName();
    reply->unlinkName();
}

TEST(ShmTest, EventsResetThemselves) {
    DWORD error = 0;
    auto e = Event::create(uniquePrefix("auto"), &error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->wait(1), WAIT_TIMEOUT);
    e->set();
    e->set();
    // A wait that succeeds also takes the signal, so the next one times out.
    EXPECT_EQ(e->wait(1000), WAIT_OBJECT_0);
    EXPECT_EQ(e->wait(1), WAIT_TIMEOUT);   // two sets signal once
    e->unlinkName();
}

TEST(ShmTest, ProgramsStartOnlyByAbsolutePath) {
    DWORD error = 0;
    pid_t pid = 0;
    // A bare program name is refused as a bad parameter. The empty path and the absolute path to a
    // missing file must fail as well, in the call itself and not through a child's exit code.
    EXPECT_FALSE(startProcess("shm_peer", {"--exit", "0"}, &pid, &error));
    EXPECT_EQ(error, platform::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(startProcess("", {}, &pid, &error));
    EXPECT_FALSE(startProcess("/nonexistent/broker", {}, &pid, &error));
    ASSERT_TRUE(startProcess(peerPath(), {"--exit", "7"}, &pid, &error));
    EXPECT_EQ(awaitExit(pid), 7u);
}

TEST(ShmTest, ObjectsOfOtherUsersOrOpenToOthersAreRefused) {
    const std::string name = uniquePrefix("foreign");
    // The object appears as a file here, which lets the test change its mode and owner from
    // outside the API.
    const std::string file = "/dev/shm" + objectName(name);
    DWORD error = 0;
    {
        // The handle closes at the end of this block but the object stays, so the later create
        // finds an existing one.
        auto mine = FileMapping::create(name, 4096, &error);
        ASSERT_TRUE(mine);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    EXPECT_FALSE(FileMapping::create(name, 4096, &error));
    EXPECT_EQ(error, platform::ERROR_ACCESS_DENIED);
    // Only root can give the file to another user, so other accounts skip this part. The mode goes
    // back to 0600 first, which leaves the owner as the only reason for the refusal.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(FileMapping::create(name, 4096, &error));
        EXPECT_EQ(error, platform::ERROR_ACCESS_DENIED);
    }
    ::unlink(file.c_str());
    // An event is judged on the object opened, as a mapping is.
    {
        auto mine = Event::create(name, &error);
        ASSERT_TRUE(mine);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    EXPECT_FALSE(Event::create(name, &error));
    EXPECT_EQ(error, platform::ERROR_ACCESS_DENIED);
    ::unlink(file.c_str());
    // A name with a slash in it is refused, so it cannot lead out of the directory that holds the
    // objects.
    EXPECT_FALSE(FileMapping::create("../escape", 4096, &error));
    EXPECT_EQ(error, platform::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Event::create("a/b", &error));
}

TEST(ShmTest, AMappingCutDownUnderUsIsNotMapped) {
    const std::string name = uniquePrefix("shrunk");
    DWORD error = 0;
    auto mapping = FileMapping::create(name, 1 << 20, &error);
    ASSERT_TRUE(mapping);
    // Made with 1 MiB and cut to 4096 bytes from outside. Touching mapped pages past the new end
    // would raise SIGBUS, so a view must be refused from now on.
    ASSERT_EQ(::truncate(("/dev/shm" + objectName(name)).c_str(), 4096), 0);
    EXPECT_FALSE(mapping->view(&error));
    EXPECT_EQ(mapping->mapView(&error), nullptr);
    EXPECT_FALSE(mapping->intact());
    // Copies through the descriptor see the cut as a failure, never as a fault.
    uint8_t bytes[64] = {};
    // Offset 4032 plus 64 bytes ends exactly at the cut, at 4096; one byte further the read must
    // fail.
    EXPECT_TRUE(mapping->read(4096 - sizeof bytes, bytes, sizeof bytes, &error));
    EXPECT_FALSE(mapping->read(4096 - sizeof bytes + 1, bytes, sizeof bytes, &error));
    EXPECT_EQ(error, platform::ERROR_INVALID_HANDLE);
    // Offset 524288 lies within the size made but past the cut. The next read ends at 1048577, one
    // byte over the size made, and so is a bad parameter rather than a bad handle.
    EXPECT_FALSE(mapping->read(1 << 19, bytes, sizeof bytes, &error));
    EXPECT_FALSE(mapping->read((1 << 20) - 1, bytes, 2, &error));   // past the size made
    EXPECT_EQ(error, platform::ERROR_INVALID_PARAMETER);
    mapping->unlinkName();
}

TEST(ShmTest, TheCreatorsFormMakesFreshObjects) {
    const std::string name = uniquePrefix("fresh");
    DWORD error = 0;
    {
        auto old = FileMapping::create(name, 4096, &error);
        ASSERT_TRUE(old);
        // Leaves recognisable bytes in an object that outlives its handle, for createNew to get
        // rid of.
        ASSERT_TRUE(old->write(100, "left", 4, &error));
    }
    auto fresh = FileMapping::createNew(name, 4096, &error);
    ASSERT_TRUE(fresh);
    // Filled with x so that the zeros compared below must come from the read.
    char seen[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(fresh->read(100, seen, 4, &error));
    EXPECT_EQ(std::string(seen, 4), std::string(4, '\0'));
    fresh->unlinkName();
    // An event whose set-up never finished (its opener died) is replaced, not waited on.
    const std::string file = "/dev/shm" + objectName(name);
    const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const uint32_t beingSetUp = 1;
    // Builds by hand the state of an event whose opener stopped midway: the first word says 1, and
    // ftruncate then extends the file to 64 bytes with zeros.
    ASSERT_EQ(::write(fd, &beingSetUp, 4), 4);
    ASSERT_EQ(::ftruncate(fd, 64), 0);
    ::close(fd);
    // The plain form does not take over such an object, while createNew replaces it with a working
    // event.
    EXPECT_FALSE(Event::create(name, &error));
    auto e = Event::createNew(name, &error);
    ASSERT_TRUE(e);
    e->set();
    EXPECT_EQ(e->wait(10000), WAIT_OBJECT_0);
    e->unlinkName();
}

TEST(ShmTest, AStartedProgramInheritsOnlyTheStandardDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY);   // inheritable on purpose
    // The peer counts descriptors above 2, so this one has to be at least 3 to be noticed if it
    // leaked.
    ASSERT_GE(fd, 3);
    DWORD error = 0;
    pid_t pid = 0;
    ASSERT_TRUE(startProcess(peerPath(), {"--fds"}, &pid, &error));
    // The peer exits with the number of extra descriptors it holds, leaving out the one it uses to
    // list them.
    EXPECT_EQ(awaitExit(pid), 0u);
    ::close(fd);
}

TEST(ShmTest, AChildIsStoppedAndReapedOnce) {
    DWORD error = 0;
    auto child = ChildProcess::start(peerPath(), {"--hang"}, &error);
    ASSERT_TRUE(child);
    // Kept from before the stop, to ask the system about this process afterwards.
    const pid_t pid = child->pid();
    EXPECT_EQ(child->exitCode(), STILL_ACTIVE);
    child->stop();
    // An end by signal is reported as 128 plus the signal number, here 128 + 15 = 143.
    EXPECT_EQ(child->exitCode(), 128u + SIGTERM);
    EXPECT_EQ(child->exitCode(), 128u + SIGTERM);   // kept, not asked of the system again
    // Signal 0 only tests whether the process exists. An ended child that was not yet reaped would
    // still be found, so ESRCH shows that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    auto quick = ChildProcess::start(peerPath(), {"--exit", "7"}, &error);
    ASSERT_TRUE(quick);
    DWORD code = STILL_ACTIVE;
    for (int i = 0; i < 3000 && code == STILL_ACTIVE; ++i) {
        code = quick->exitCode();
        if (code == STILL_ACTIVE) usleep(10000);
    }
    EXPECT_EQ(code, 7u);
    // The child was reaped when its code was first read, so this answer has to come from the
    // stored code.
    EXPECT_EQ(quick->exitCode(), 7u);
}

}  // namespace
