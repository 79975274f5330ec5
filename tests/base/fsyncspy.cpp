// Preloaded into the save child: appends the path of every file and folder
// it syncs to $KELVORA_FSYNC_LOG ("<path> file" or "<path> folder"), and
// with $KELVORA_FSYNC_FAIL_FOLDERS set fails the syncing of folders with
// EIO, as a failing disk would.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat info
    {
    };
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    if (const char* log = std::getenv("KELVORA_FSYNC_LOG")) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), path, sizeof path);
        std::string line = length > 0 ? std::string(path, std::size_t(length)) : "?";
        line += folder ? " folder\n" : " file\n";
        const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (out >= 0) {
            const bool wrote = write(out, line.data(), line.size()) == ssize_t(line.size());
            close(out);
            if (!wrote)
                std::abort();
        }
    }
    if (folder && std::getenv("KELVORA_FSYNC_FAIL_FOLDERS")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
