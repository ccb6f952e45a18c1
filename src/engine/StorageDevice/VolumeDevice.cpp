/*
 * A raw-node device for volumes: it sets its geometry from the volume record's sector size and
 * count. It reports each failed read to the message center as a bad-sector event, unless
 * HeldReadFailures::Hold takes it.
 */
#include "engine/StorageDevice/VolumeDevice.h"

#include "engine/Common/MessageCenter.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/StorageDevice/DeviceRecord.h"
#include "engine/StorageDevice/HeldReadFailures.h"

CVolumeDevice::CVolumeDevice(const char* path)
    : CRawNodeDevice(path, storage_codes::kVolume), m_messageCenter(CMessageCenter::Instance()) {}

void CVolumeDevice::SetApfsDevicePath(const char* path) {
    // A null path keeps the earlier one.
    if (path) m_apfsDevicePath = path;
}

CCollectedVolumeDeviceInfoStruct* CVolumeDevice::GetVolumeInfo() {
    return device_record::Get(m_privateData, &IVolumeDeviceData::GetVolumeInfo, m_codes.Record(), &m_lastError);
}

void CVolumeDevice::TakeRecord(IStorageDeviceData* data) {
    // Data without volume info leaves the geometry unchanged.
    if (const auto* record = device_record::Peek(data, &IVolumeDeviceData::GetVolumeInfo))
        SetGeometryFromRecord(record->sectorSize, record->totalSectors);
}

void CVolumeDevice::OnReadFailed() {
    if (HeldReadFailures::Hold(m_messageCenter)) return;
    if (m_messageCenter) m_messageCenter->PushEvent(EVENT_BAD_SECTOR, 0, nullptr);
}
