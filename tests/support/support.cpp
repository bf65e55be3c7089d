// Shared test fixtures live in this folder (temporary data folder, servers).
namespace qvnt::test { }
