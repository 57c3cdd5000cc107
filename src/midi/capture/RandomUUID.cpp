/*
 * Produces a new random UUID as text by delegating to the platform UUID type.
 */
#include "midi/capture/RandomUUID.hpp"

#include "platform/UUID.hpp"

namespace q7 {

std::string randomUUIDString() { return UUID::random().text(); }

} // namespace q7
