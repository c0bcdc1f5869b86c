#pragma once

namespace zarn::openrpc {

// Initialises libcurl once per process, before the first handle: curl_global_init itself must
// not race with other curl calls. Never undone; the process ends with curl still set up.
void curl_global_once();

}  // namespace zarn::openrpc
