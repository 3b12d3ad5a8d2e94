// Break: walks the database directory of a loaded image and writes every
// database back out as a database file in the current directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/database.h"
#include "format/database_image.h"
#include "format/lists.h"
#include "format/output_file.h"
#include "format/text.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace {

// The device and inode number of the file under `fileName`, when a regular
// file is there.
bool fileIdentity(const std::string& fileName, std::pair<uint64_t, uint64_t>& identity) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return true;
}

// Refuses a name that holds what is not a file nor a link (a directory, a
// pipe, a device) and a name under which this break has written a file
// already.
int checkName(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, const std::string& fileName,
              const WrittenFiles& written, Diagnostics& diag) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        return 1;
    }
    std::pair<uint64_t, uint64_t> identity;
    if (!fileIdentity(fileName, identity)) return 0;
    const auto earlier = written.find(identity);
    if (earlier == written.end()) return 0;
    const uint8_t* name = image.data.data() + headerPos + kDbName;
    const uint8_t* earlierName = image.data.data() + earlier->second + kDbName;
    const auto shown = [](const uint8_t* field) {
        return escapedText(std::string_view(reinterpret_cast<const char*>(field), textFieldLength(field)));
    };
    diag.report("\nERROR: database \"%s\" at 0x%08lX would overwrite '%s', written for database \"%s\" at 0x%08lX",
                shown(name).c_str(), (unsigned long)cardOffsetOf(settings.romBlockOffset, headerPos),
                escapedText(fileName).c_str(), shown(earlierName).c_str(),
                (unsigned long)cardOffsetOf(settings.romBlockOffset, earlier->second));
    return 1;
}

}  // namespace

int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, WrittenFiles& written,
                      Diagnostics& diag) {
    // Everything the file will hold is checked and measured before the file
    // is created, so a malformed database leaves no partial file behind.
    DatabaseImage database;
    if (databaseFileImage(settings.romBlockOffset, image, headerPos, database, diag)) return 1;

    const std::string fileName = databaseFileName(image.data.data() + headerPos, settings.noSpaces);
    if (checkName(settings, image, headerPos, fileName, written, diag)) return 1;
    OutputFile file;
    if (file.open(fileName.c_str(), diag, LinkPolicy::replaceName)) return 1;
    diag.report("\nWriting out database: \"%s\"...", escapedText(fileName).c_str());
    const int status = writeDatabaseImage(file.stream(), image, database) ? 0 : 1;
    if (status != 0) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        diag.reason(errnum);
    }
    if (int failed = file.finish(status, diag)) return failed;
    std::pair<uint64_t, uint64_t> identity;
    if (fileIdentity(fileName, identity)) written.try_emplace(identity, headerPos);
    return 0;
}

int breakImage(const BuildSettings& settings, const RomImage& image, Diagnostics& diag) {
    int status = 0;
    if (!image.held()) {
        diag.text("\nERROR: No image specified to break apart");
        status = 1;
    } else {
        WrittenFiles written;
        status = walkChain(image, settings.romBlockOffset, settings.storeHeader.databaseDirID, kDirectoryEntrySize,
                           "database directory", diag, [&](const ListEntries& list) {
                               for (uint32_t i = 0; i < list.count; ++i) {
                                   const CardOffset databaseID =
                                       load32(image.data.data() + list.pos + i * kDirectoryEntrySize);
                                   uint32_t headerPos = 0;
                                   imageRange(image, settings.romBlockOffset, databaseID, 0, headerPos);
                                   if (int failed = writeDatabaseFile(settings, image, headerPos, written, diag))
                                       return failed;
                               }
                               return 0;
                           });
    }
    if (status != 0) diag.report("\nERROR: %ld while performing break operation", long(status));
    return status;
}
