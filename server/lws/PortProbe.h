#pragma once
// Whether another program holds a port: the socket library would only fail to bind it, with error lines for
// what is an ordinary start on the next port of the list.

namespace Server {

// True when binding the port on all interfaces, as the listener binds it (dual-stack, address reuse on),
// fails because the address is in use. Any other outcome (bound, or another failure) is false: the library
// then tries the port itself and says what goes wrong.
bool portTakenByAnother(int port);

}  // namespace Server
