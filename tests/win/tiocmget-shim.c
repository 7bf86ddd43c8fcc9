/* For the tests only, preloaded into wine and its server by scripts/wine-run:
 * - A pseudo-terminal has no modem lines, and wine asks for them (TIOCMGET) on every WaitCommEvent
 *   and sets DTR/RTS with SetCommState; on a pty those calls fail and the wait ends at once with
 *   ERROR_OPERATION_ABORTED. They are answered here as a quiet line with its lines up would.
 * - The wine server runs in a session of its own without a terminal: the first pty it opened for a
 *   COM port would become its controlling terminal, and the end of that test would hang it up.
 *   Every open here is made with O_NOCTTY.
 * A real serial device needs none of it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static int IsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3; /* Unix98 slaves, legacy slaves */
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (!real) return -1;
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) &&
        IsPseudoTerminal(fd)) {
        if (real(fd, request, argument) == 0) return 0;
        if (request == TIOCMGET) *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    }
    return real(fd, request, argument);
}

#define NO_CTTY_OPEN(name, ...)                                                       \
    int name(__VA_ARGS__, int flags, ...) {                                           \
        static int (*real)();                                                         \
        mode_t mode = 0;                                                              \
        if (flags & (O_CREAT | O_TMPFILE)) {                                          \
            va_list args;                                                             \
            va_start(args, flags);                                                    \
            mode = va_arg(args, mode_t);                                              \
            va_end(args);                                                             \
        }                                                                             \
        if (!real) real = (int (*)())dlsym(RTLD_NEXT, #name);                         \
        return real ? NO_CTTY_CALL : -1;                                              \
    }

#define NO_CTTY_CALL real(path, flags | O_NOCTTY, mode)
NO_CTTY_OPEN(open, const char* path)
NO_CTTY_OPEN(open64, const char* path)
#undef NO_CTTY_CALL
#define NO_CTTY_CALL real(dir, path, flags | O_NOCTTY, mode)
NO_CTTY_OPEN(openat, int dir, const char* path)
NO_CTTY_OPEN(openat64, int dir, const char* path)

/* What fortified callers reach when they give no mode. */
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
