// The pack tool's exit statuses, shared by its modes.
#ifndef DROVANE_PACK_STATUS_H
#define DROVANE_PACK_STATUS_H

namespace tool {

enum status {
    ok = 0,       // done; for inspect: the pack is clean
    refused = 1,  // an input was refused (nothing written); for inspect: the pack has problems
    failed = 2,   // a usage error, or a file could not be read or written
};

}  // namespace tool

#endif
