#pragma once

// The program's version as the window's caption, the about box, the manual, the change history
// and `trasolit-batch --version` give it. The HTML reports carry the version of their own
// layout ("v. 1.0.0"), which this does not change.
namespace trasolit {

inline constexpr const char* kProgramVersion = "v.102 :: 20101222";

}  // namespace trasolit
