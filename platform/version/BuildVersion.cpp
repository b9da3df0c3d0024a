// The build's version, from the TOLVARO_VERSION_* settings; a test copy of the program compiles
// this file with other values.
#include "BuildSettings.h"

namespace BuildSettings {

const std::int64_t MajorVersion = TOLVARO_VERSION_MAJOR;
const std::int64_t MinorVersion = TOLVARO_VERSION_MINOR;
const std::int64_t BugVersion = TOLVARO_VERSION_BUG;
const std::int64_t StageCode = TOLVARO_STAGE_CODE;
const std::int64_t NonReleaseVersion = TOLVARO_NON_RELEASE_VERSION;

} // namespace BuildSettings
