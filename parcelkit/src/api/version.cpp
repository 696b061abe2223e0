// parcelkit_version: the library's version, which the build and the public header agree on.
#include "parcelkit_api.h"

static_assert(PARCELKIT_VERSION_MAJOR == PARCELKIT_BUILD_VERSION_MAJOR &&
                  PARCELKIT_VERSION_MINOR == PARCELKIT_BUILD_VERSION_MINOR &&
                  PARCELKIT_VERSION_PATCH == PARCELKIT_BUILD_VERSION_PATCH,
              "parcelkit_api.h names another version than the project");

extern "C" uint32_t parcelkit_version(void) {
    return PARCELKIT_VERSION;
}
