#include "testing/morvik/testVersions.h"

#include "morvik/version.h"

namespace TrevaloTesting {

void RegisterTestVersions() {
   Morvik::VersionMap* versions = Morvik::GetVersionMap();
   const char* const ids[] = {"idlex.version.version0", "idlex.version.version1",
                              "idlex.version.version2"};
   for (const char* id : ids) {
      versions->AddVersion(id, "", "", false, "", false, "jex25");
   }
   // Each version includes itself and every older one.
   for (int version = 1; version < 3; version++) {
      for (int parent = 0; parent <= version; parent++) {
         versions->AddVersionParent(ids[version], ids[parent]);
      }
   }
}

}  // namespace TrevaloTesting
