#pragma once

namespace halvik {

// Raises the soft limit on open descriptors to the hard limit. Each session holds two or three
// descriptors (control, data, file) and the usual soft limit of 1,024 would cap the server at a
// few hundred sessions while the hard limit allows far more. Call once, at start.
void RaiseOpenFileLimit();

}  // namespace halvik
