#pragma once
// Made-up data for the screenshots, written through the store routines
// into the (throwaway) database the data module opened.
namespace qvnt::shots {

void FillDemoData();

} // namespace qvnt::shots
