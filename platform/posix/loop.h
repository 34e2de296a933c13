// Where the thread's loop (window.cpp) and the port watches (serial.cpp) meet: a watched port's
// descriptor joins the epoll set the thread's loop waits on, and each round of the loop serves
// the watches after the thread's messages and timers.
#ifndef KKM_POSIX_LOOP_H
#define KKM_POSIX_LOOP_H

namespace kkm {

// The epoll set of the calling thread's queue, made on first use: what kkm_loop_fd gives out
// and what the thread's own waits sleep on. -1 once the thread's state is gone (thread or process
// exit), or when the set cannot be made.
int ThreadLoopSet();

// Calls the proc of every port the calling thread watches that has bytes waiting or whose device
// has gone; `loopSet` is ThreadLoopSet()'s. Returns the number of calls.
int ServePortWatches(int loopSet);

}  // namespace kkm

#endif
