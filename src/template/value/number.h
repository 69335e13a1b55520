// Conversion of a validated JSON number to the nearest double.
#pragma once

namespace jr::tmpl::detail {

// Reads the number that starts at p (valid by the grammar, ending at e or at the first byte
// that is not part of it) and returns the end of its text. Sets d to the double nearest to it
// (ties to even); a value too small for a double becomes zero of the number's sign. Sets
// overflow, leaving d unspecified, when the nearest double would be infinite.
const char* to_double(const char* p, const char* e, double& d, bool& overflow);

}  // namespace jr::tmpl::detail
