#pragma once
// The limit on open descriptors the server runs with.
namespace Server {

// Raises the soft limit to the hard one (shells and user units hand down a soft limit of 1024 whatever the
// hard one allows); returns the soft limit now in force, or -1 when it cannot be read.
long raiseDescriptorLimit();
// The soft limit now in force, or -1.
long descriptorLimit();

}  // namespace Server
