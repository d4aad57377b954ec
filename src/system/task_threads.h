#pragma once
// Thread counts for task arenas. The task scheduler keeps one pool of workers for the
// whole process; an arena asking for more threads than that pool allows does not get
// them, and the scheduler prints a warning on stderr. Every arena made with a thread
// count asks through here. Any thread.

// wanted, lowered to what the scheduler allows now: the default concurrency (the
// hardware threads this process may run on) and any max_allowed_parallelism limit in
// force. At least 1.
int task_threads_allowed(int wanted);
