// What the benchmark process has used so far: its CPU time (user + system), that of the
// calling thread, and its peak resident memory.
#pragma once

double CpuSeconds();
// The CPU time of the calling thread alone.
double ThreadCpuSeconds();

// The highest resident memory of this program, in KiB (the process's VmHWM, which leaves out
// whatever the process held before it started this program); 0 where it cannot be read.
long PeakMemoryKib();
