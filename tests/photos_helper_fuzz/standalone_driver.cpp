// Runs the decoder's fuzz target without a fuzzing engine: every corpus file once, then a fixed number of
// inputs made by mutating the corpus with a seeded generator, so that a run is repeatable.
//
//   fuzz_helper_decoder [--runs=N] [--seed=S] <corpus folder or file>...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that matter to a JSON decoder more than most.
constexpr char kInteresting[] = {'\0', '"', '\\', '{', '}', '[', ']', ',', ':', ' ', '\r', '\n', '-', '+', '.', 'e',
                                 'E', '0', '1', '9', 'u', 'n', 't', 'f', '\x7f', '\x80', '\xbf', '\xc3', '\xed',
                                 '\xf4', '\xff'};
const char* const kTokens[] = {"null", "true", "false", "1e19", "-9223372036854775809", "9223372036854775807",
                               "1.0", "25e-1", "1e400", "-0", "\\u0000", "\\ud800", "\"command\"", "\"assetIDs\"",
                               "\"limit\"", "\"cutoff\"", "[]", "{}", "\"\""};

std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& random) {
    const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound); };
    const std::size_t steps = 1 + pick(4);
    for (std::size_t step = 0; step < steps; ++step) {
        switch (pick(6)) {
        case 0:  // flip one bit
            if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
            break;
        case 1:  // insert an interesting byte
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                         kInteresting[pick(sizeof kInteresting)]);
            break;
        case 2: {  // delete a range
            if (input.empty()) break;
            const std::size_t at = pick(input.size());
            input.erase(at, 1 + pick(std::min<std::size_t>(16, input.size() - at)));
            break;
        }
        case 3:  // insert a token
            input.insert(pick(input.size() + 1), kTokens[pick(std::size(kTokens))]);
            break;
        case 4: {  // splice in part of another entry
            const std::string& other = corpus[pick(corpus.size())];
            if (other.empty()) break;
            const std::size_t from = pick(other.size());
            input.insert(pick(input.size() + 1), other.substr(from, 1 + pick(other.size() - from)));
            break;
        }
        default:  // duplicate a range
            if (input.empty()) break;
            const std::size_t at = pick(input.size());
            input.insert(at, input.substr(at, 1 + pick(std::min<std::size_t>(32, input.size() - at))));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 10000;
    std::uint64_t seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--runs=", 0) == 0) {
            runs = std::strtoull(argument.c_str() + 7, nullptr, 10);
        } else if (argument.rfind("--seed=", 0) == 0) {
            seed = std::strtoull(argument.c_str() + 7, nullptr, 10);
        } else if (fs::is_directory(argument)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(argument)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());  // the same order on every machine
            for (const auto& file : files) corpus.push_back(read_all(file));
        } else {
            corpus.push_back(read_all(argument));
        }
    }
    if (corpus.empty()) corpus.emplace_back();
    std::uint64_t executed = 0;
    for (const auto& input : corpus) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        ++executed;
    }
    std::mt19937_64 random(seed);
    for (std::uint64_t i = 0; i < runs; ++i) {
        const std::string input = mutate(corpus[random() % corpus.size()], corpus, random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        ++executed;
    }
    std::printf("executed %llu inputs\n", static_cast<unsigned long long>(executed));
    return 0;
}
