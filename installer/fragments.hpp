// The four fragments the installer adds to the host's web interface.
#pragma once

namespace installer {

extern const char kCode1[];  // the strategy menu entry (index.html)
extern const char kCode2[];  // the settings block (index.html)
extern const char kCode3[];  // the call of toggleZorvexOptions (scripts.js)
extern const char kCode4[];  // the function toggleZorvexOptions (scripts.js)

}  // namespace installer
