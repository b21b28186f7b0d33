// Opens the driver settings of another process's sandbox, as a program that
// loads the library only to read them, and prints what the status block
// says: "<result> <count>" and then each value on a line of its own.
//   driver-status-reader LOCALAPPDATA BLOCK GUARD [read|write ID TYPE]
#include <cstdio>
#include <cstring>
#include <string>

#include "Settings.h"
#include "StringUtils.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LOCALAPPDATA BLOCK GUARD read|write [ID TYPE]\n", argv[0]);
        return 2;
    }
    Settings::Environment environment;
    environment.localAppData = vemo::ConvertUtf8ToUtf16(argv[1]);
    environment.statusBlockName = argv[2];
    environment.guardName = argv[3];
    environment.guardTimeoutMs = 1000;
    environment.monitorIntervalMs = 3600u * 1000u;
    vemo::VemoInterfacePtr_T<Settings> pSettings(new Settings(environment));
    if (!pSettings->Init(nullptr, nullptr, false)) {
        std::printf("init failed\n");
        return 1;
    }
    if (std::strcmp(argv[4], "write") == 0 && argc == 7) {
        pSettings->SetActiveHeadset(argv[5], argv[6]);
        return 0;
    }
    vemo::VemoVariant values[3]{};
    vemo::VemoVariant* pValues = values;
    uint32_t count = 3;
    const VEMO_RESULT result = pSettings->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pValues);
    std::printf("%d %u\n", result, count);
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%s\n", values[i].stringValue != nullptr ? values[i].stringValue : "");
        vemo::VariantClear(&values[i]);
    }
    return 0;
}
