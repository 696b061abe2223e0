// The tool's commands; each returns the exit status.
#pragma once

#include "options.h"

namespace parcelkit::cli {

int RunPack(const Invocation& invocation);    // transfer.cpp
int RunUnpack(const Invocation& invocation);  // transfer.cpp
int RunExtract(const Invocation& invocation); // extract.cpp
int RunConvert(const Invocation& invocation); // convert.cpp
int RunList(const Invocation& invocation);    // list.cpp
int RunTest(const Invocation& invocation);    // test.cpp

} // namespace parcelkit::cli
