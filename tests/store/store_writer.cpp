// One of several programs writing one unit store at once (test_unit_store):
//   store_writer FOLDER PREFIX COUNT
// stores COUNT units with serial numbers PREFIX-1 ... PREFIX-COUNT, then exits 0, or
// 1 with the first error.
#include "StoreFixture.h"
#include "UnitStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    CUnitStore store(argv[1]);
    const int count = std::stoi(argv[3]);
    for (int i = 1; i <= count; ++i) {
        const CUnitRecord unit = TestUnit(std::string(argv[2]) + "-" + std::to_string(i), "2026-12-15T10:00:00",
                                          argv[2], "op", {"version=PASS:V1", "serial=PASS:S", "ifm=FAIL:FAIL", "buz1=SENT"});
        std::string error;
        if (!store.Store(unit, CUnitStore::kStation, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
