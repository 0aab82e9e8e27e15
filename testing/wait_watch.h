// Which threads wait on condition variables, for tests that must hold a
// thread until the others can go no further: linked, with the linker's
// --wrap for pthread_cond_wait, pthread_cond_signal and
// pthread_cond_broadcast (WAIT_WATCH_LINK_OPTIONS), into the test
// programs and the tools' faulty builds that ask it.
#ifndef TESTING_WAIT_WATCH_H
#define TESTING_WAIT_WATCH_H

// How many threads wait on a condition variable, every one of them since
// after the last signal or broadcast of any; -1 while one of them may have
// been woken and not yet have returned.  Where it is n and no other thread
// can signal, those n are stuck until one does.  Sound where every signal
// and broadcast is made holding the mutex that its waiters wait with, as
// everywhere in the tools.
int threads_waiting_unwoken(void);

#endif
