/* For the tests only: a pseudo-terminal has no modem lines, and wine asks for them (TIOCMGET) on
 * every WaitCommEvent and sets DTR/RTS with SetCommState; on a pty those calls fail and the wait
 * ends at once with ERROR_OPERATION_ABORTED. Preloaded into wine by scripts/wine-run, this answers
 * them on ptys as a quiet line with its lines up would. A real serial device never needs it. */
#define _GNU_SOURCE
#include <dlfcn.h>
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
