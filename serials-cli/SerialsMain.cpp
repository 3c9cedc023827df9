// upgrade-serials: the serial-number pools of a production line and the history of its units, in
// the line's database that the stations write to.
#include "serials-cli/SerialsMain.h"

#include "common/ProductInfo.h"
#include "linedb/LineDatabase.h"
#include "serials-cli/SerialsCommands.h"
#include "serials-cli/SerialsOptions.h"

#include <cstdio>

int UpgradeSerialsMain(int argc, char** argv) {
    SerialsOptions options;
    std::string problem;
    if (!ParseSerialsOptions(argc, argv, options, problem)) {
        std::fprintf(stderr, "upgrade-serials: %s\nTry 'upgrade-serials --help'.\n",
                     problem.c_str());
        return kSerialsBadInput;
    }
    if (options.help) {
        std::fputs(kSerialsUsage, stdout);
        return kSerialsDone;
    }
    if (options.version) {
        std::fputs(ProductInfo::VersionLine("upgrade-serials").c_str(), stdout);
        return kSerialsDone;
    }
    std::unique_ptr<ILineDatabase> database;
    if (LineDbError error = OpenLineDatabase(options.url, database)) {
        std::fprintf(stderr, "upgrade-serials: %s\n", error.message.c_str());
        return SerialsExitStatus(error);
    }
    return RunSerialsCommand(options, *database, stdout);
}
