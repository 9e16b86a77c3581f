// The four-part version that every build embeds as an ELF note, so that a downloaded patcher's
// version can be read without running it (see platform/executable_image.h for the layout).
// The linker keeps it through "--undefined=quenra_version_note" on quenra_core's users.
#include <cstdint>

#include "build_config.h"
#include "platform/executable_image.h"

namespace quenra::update {

struct VersionNote {
    std::uint32_t ownerBytes;
    std::uint32_t descriptionBytes;
    std::uint32_t type;
    char owner[8];  // "Quenra" with its NUL, padded to 4 bytes
    std::uint32_t version[4];
};

static_assert(sizeof(platform::kVersionNoteOwner) == 7 && sizeof(VersionNote) == 36);

}  // namespace quenra::update

extern "C" const quenra::update::VersionNote quenra_version_note;

extern "C" __attribute__((used, retain, section(".note.quenra.version"), aligned(4)))
const quenra::update::VersionNote quenra_version_note = {
    sizeof(quenra::platform::kVersionNoteOwner),
    quenra::platform::kVersionNoteDescriptionBytes,
    quenra::platform::kVersionNoteType,
    "Quenra",
    {static_cast<std::uint32_t>(quenra::build::kVersionMajor), static_cast<std::uint32_t>(quenra::build::kVersionMinor),
     static_cast<std::uint32_t>(quenra::build::kVersionPatch),
     static_cast<std::uint32_t>(quenra::build::kVersionBuild)},
};
