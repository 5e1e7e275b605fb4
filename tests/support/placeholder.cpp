// Placeholder so the support archive is never empty.
namespace vccbs_test {
int supportLinked() { return 1; }
}  // namespace vccbs_test
