// Signature verification ("ED", BLAKE2b-512 then Ed25519) and staging (gunzip, tar checks
// and the files written below a staging folder) of a 100 MiB update package: ten files of
// 10 MiB of random bytes, packed by tar and signed by minisign once at the start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/device_key/crypto_util.h"
#include "core/update/minisign.h"
#include "core/update/tar_reader.h"
#include "platform/read_file.h"
#include "platform/staging.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Package {
  fs::path dir;
  fs::path file;
  std::string pubkey_b64;
  std::string signature_b64;
};

const Package& package() {
  static const Package p = [] {
    Package out;
    std::string tmpl = (fs::temp_directory_path() / "tarvik-bench-update-XXXXXX").string();
    out.dir = ::mkdtemp(tmpl.data());
    const fs::path tree = out.dir / "tree";
    fs::create_directories(tree);
    std::mt19937_64 rng(7);
    std::string block(10u << 20, '\0');
    for (int i = 0; i < 10; ++i) {
      for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
        const std::uint64_t v = rng();
        std::memcpy(block.data() + j, &v, 8);
      }
      std::ofstream(tree / ("part" + std::to_string(i) + ".bin"), std::ios::binary).write(block.data(), block.size());
    }
    out.file = out.dir / "package.tar.gz";
    const std::string d = out.dir.string();
    const std::string cmd = "cd '" + d + "' && tar -C tree -czf package.tar.gz . && minisign -G -W -f -p k.pub -s k.sec "
                            ">/dev/null 2>&1 && minisign -S -s k.sec -m package.tar.gz >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "the package could not be made\n");
    auto b64 = [](const std::string& s) { return crypto_util::base64_encode(crypto_util::as_bytes(s)); };
    out.pubkey_b64 = b64(read_all(out.dir / "k.pub"));
    out.signature_b64 = b64(read_all(out.dir / "package.tar.gz.minisig"));
    return out;
  }();
  return p;
}

void BM_VerifyPackage(benchmark::State& state) {
  const Package& p = package();
  const auto key = *update::minisign::parse_public_key(p.pubkey_b64);
  const auto sig = *update::minisign::parse_signature(p.signature_b64);
  std::string buf(1 << 16, '\0');
  for (auto _ : state) {
    update::minisign::Verifier v(key, sig);
    if (!v.start()) state.SkipWithError("wrong key");
    auto f = platform::open_regular_file(p.file);
    std::int64_t total = 0;
    while (auto n = platform::read_some(f->fd.get(), buf.data(), buf.size())) {
      if (*n == 0) break;
      v.update(std::string_view(buf.data(), *n));
      total += static_cast<std::int64_t>(*n);
    }
    if (!v.finish()) state.SkipWithError("the signature did not verify");
    state.SetBytesProcessed(state.bytes_processed() + total);
  }
}
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond);

void BM_StagePackage(benchmark::State& state) {
  const Package& p = package();
  fs::create_directories(p.dir / "install");
  for (auto _ : state) {
    auto staging = platform::staging::make_beside(p.dir / "install");
    auto f = platform::open_regular_file(p.file);
    const int fd = f->fd.get();
    update::tar::TreeSink w(*staging);
    const update::tar::ReadFn read = [fd](char* b, std::size_t n) { return platform::read_some(fd, b, n); };
    if (!update::tar::read_gzip_tar(read, w, update::tar::Limits{2ull << 30, 1000})) state.SkipWithError("refused");
    state.PauseTiming();
    platform::staging::remove_tree(*staging);
    state.ResumeTiming();
    state.SetBytesProcessed(state.bytes_processed() + (100ll << 20));
  }
}
BENCHMARK(BM_StagePackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(package().dir, ec);
  return 0;
}
