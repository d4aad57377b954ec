#include "components/particles/ribbon_records.h"

RibbonRecordArray RibbonRecords;

void ribbon_records_begin_frame() { RibbonRecords.write_offset = 0; }
