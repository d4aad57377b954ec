#include "components/particles/ribbon_records.h"

#include "engine/api/grd_context.h"

RibbonRecordArray RibbonRecords;

void ribbon_records_init() { GFXAPI::AddBeginFrameHook(ribbon_records_begin_frame); }

void ribbon_records_begin_frame() { RibbonRecords.write_offset = 0; }
