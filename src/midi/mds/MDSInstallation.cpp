/*
 * Renders an installation as labelled text, showing the content identifier through the shared
 * byte-list form.
 */
#include "midi/mds/MDSInstallation.hpp"

#include "core/base/TextualForm.hpp"
#include "midi/transport/ByteListForm.hpp"

namespace q7 {

std::string MDSInstallation::textualForm() const {
    return TextualForm("MDSInstallation")
        .field("slot", slot)
        .rendered("contentID", byteListForm(contentID))
        .field("generation", generation)
        .str();
}

} // namespace q7
