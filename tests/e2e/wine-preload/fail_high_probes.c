/*
 * Preloaded into the Wine processes of the end-to-end tests (never into Linux test programs).
 *
 * Why it exists: this machine's kernel runs no 32-bit programs, so 32-bit Wine runs under qemu's
 * user-mode emulation (qemu-i386-static through binfmt_misc), and qemu 7.2 takes mmap's
 * MAP_FIXED_NOREPLACE only as a hint and delivers a signal inside a system call in a way that
 * 32-bit Wine does not always survive. Three things follow, and this library mends them:
 *
 * - At every process start, 32-bit Wine reserves the upper half of its address space (2-4 GB) by
 *   probing it with MAP_FIXED_NOREPLACE, about 100,000 times; under qemu each probe maps
 *   somewhere, compares and unmaps, slowly: a 32-bit process took 60-90 s to start, and a 64-bit
 *   prefix (whose set-up also starts 32-bit programs) about three minutes to create. Here every
 *   such probe fails at once with EEXIST, as a kernel answers for a range it cannot give; Wine
 *   goes on without that reservation.
 * - Where the requested range is taken, qemu maps the memory elsewhere instead of refusing. The
 *   caller keeps a reservation it did not ask for, which used up the address space that Wine
 *   keeps for its own data (the process then failed to start, "failed to map the shared user
 *   data"). A kernel refuses with EEXIST; so here a placement elsewhere is undone and refused.
 *
 * - wineserver interrupts a thread with SIGUSR1 when it has work for the thread outside a wait
 *   (a system APC, such as the completion of a pipe read that the thread has asked for but not
 *   yet waits on, or a suspension). When that signal lands while a 32-bit thread is inside a
 *   system call, Wine's handler under qemu sometimes resumes the thread at a wrong address:
 *   "Got unexpected trap -1" (the signal frame qemu builds carries no trap number), and the thread
 *   or its whole process dies ("uncaught target signal 11"). Every call to the service manager is
 *   such a pipe round trip. Measured with the engine stand-in started and stopped 120 times: 11
 *   stops failed (6 of 120 with a stand-in that waits on a Win32 event instead of a condition
 *   variable: the wait is not the cause); in each, Wine's service dispatcher thread of the
 *   stand-in died right after the stop control, so the stand-in never reported stopped (either
 *   the control's caller got 1053 after 10 s and the process stayed with its event, or the
 *   process ended). Here SIGUSR1 stays blocked in every thread of a 32-bit process: Wine then
 *   hands the thread that work at its next wait on the server, as it does for a thread that
 *   waits. Measured the same way, twice: 0 of 240 stops failed; a stop took a median 26 ms
 *   instead of 14 ms (90th percentile 103 ms instead of 25 ms; the longest 218 ms, before 212
 *   ms). Nothing in the tests suspends a thread of another process, which would now wait for
 *   that thread's next call to the server.
 *
 * When it can go: once the emulator honours MAP_FIXED_NOREPLACE and delivers signals inside
 * system calls as a kernel does (or the machines run 32-bit programs natively), the tests run as
 * fast and as reliably without it.
 *
 * Built twice: for i386, where it does its work, and for x86_64, where it is empty, so that
 * LD_PRELOAD='DIR/$LIB/libfail_high_probes.so' (a literal $LIB, expanded by the dynamic loader)
 * loads the right one into 32-bit and 64-bit Wine processes alike.
 */
#if defined(__i386__)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

/* The first address of the upper half of a 32-bit address space. */
#define HIGH_HALF 0x80000000u

typedef void* (*mmap_function)(void*, size_t, int, int, int, off_t);
typedef void* (*mmap64_function)(void*, size_t, int, int, int, off64_t);

/* A probe into the upper half: a placement that must not replace anything, at an address in
 * 2-4 GB. */
static int is_high_probe(void* addr, int flags) {
  return (flags & MAP_FIXED_NOREPLACE) != 0 && (uintptr_t)addr >= HIGH_HALF;
}

/* qemu takes MAP_FIXED_NOREPLACE as a mere hint: when the range is taken it maps elsewhere. A
 * kernel refuses instead, which is what the caller relies on; a mapping put elsewhere would also
 * take address space the caller means for something else. */
static void* placed_or_refused(void* addr, size_t length, int flags, void* result) {
  if ((flags & MAP_FIXED_NOREPLACE) == 0 || result == MAP_FAILED || result == addr) return result;
  munmap(result, length);
  errno = EEXIST;
  return MAP_FAILED;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  static mmap_function next;
  if (is_high_probe(addr, flags)) {
    errno = EEXIST;
    return MAP_FAILED;
  }
  if (next == NULL) next = (mmap_function)dlsym(RTLD_NEXT, "mmap");
  if (next == NULL) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  return placed_or_refused(addr, length, flags, next(addr, length, prot, flags, fd, offset));
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  static mmap64_function next;
  if (is_high_probe(addr, flags)) {
    errno = EEXIST;
    return MAP_FAILED;
  }
  if (next == NULL) next = (mmap64_function)dlsym(RTLD_NEXT, "mmap64");
  if (next == NULL) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  return placed_or_refused(addr, length, flags, next(addr, length, prot, flags, fd, offset));
}

/* SIGUSR1 stays blocked in every thread: the constructor blocks it in the first thread (threads
 * inherit their creator's mask), and every change of mask that Wine asks for is passed on with
 * SIGUSR1 kept blocked. */
typedef int (*mask_function)(int, const sigset_t*, sigset_t*);

static const sigset_t* with_usr1_blocked(int how, const sigset_t* set, sigset_t* copy) {
  if (set == NULL) return NULL;
  *copy = *set;
  if (how == SIG_UNBLOCK) sigdelset(copy, SIGUSR1);
  if (how == SIG_SETMASK) sigaddset(copy, SIGUSR1);
  return copy;
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  static mask_function next;
  sigset_t copy;
  if (next == NULL) next = (mask_function)dlsym(RTLD_NEXT, "pthread_sigmask");
  if (next == NULL) return ENOSYS;
  return next(how, with_usr1_blocked(how, set, &copy), old);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  static mask_function next;
  sigset_t copy;
  if (next == NULL) next = (mask_function)dlsym(RTLD_NEXT, "sigprocmask");
  if (next == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return next(how, with_usr1_blocked(how, set, &copy), old);
}

__attribute__((constructor)) static void block_usr1(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, NULL);
}
#else
/* Nothing to do in 64-bit processes: this twin only lets them load the library quietly. */
typedef int empty_translation_unit;
#endif
