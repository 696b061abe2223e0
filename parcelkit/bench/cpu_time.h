// The CPU time (user + system) that the benchmark process has used so far.
#pragma once

double CpuSeconds();
