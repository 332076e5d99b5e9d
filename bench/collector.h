// Takes Google Benchmark's runs into the case table: every repetition of a
// case arrives together, from which the case's figures are made; one short
// line per case goes to the console.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cases.h"

namespace bench {

class collector : public benchmark::BenchmarkReporter {
public:
    explicit collector(case_table& cases) : cases_(cases) {}
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override {}

private:
    case_table& cases_;
};

}  // namespace bench
