#pragma once
// Our own declarations of the few Windows.Devices.Sensors types the light
// source uses; mingw-w64 ships none of them. They are written from the
// documented ABI (windows.devices.sensors.h of the Windows SDK) as C-style
// vtables (support/windows/winrt_abi.hpp), so that every slot called is
// checked below by its offset and every IID against its textual form.
//
// Everything derives from IInspectable (slots 0-5) except the event
// handler, which derives from IUnknown (slots 0-2).

#include <windows.h>

#include <eventtoken.h>

#include <cstddef>
#include <cstdint>

#include "support/windows/winrt_abi.hpp"

namespace ambrelle::winrt {

inline constexpr wchar_t kLightSensorClass[] = L"Windows.Devices.Sensors.LightSensor";

struct LightSensor;
struct LightSensorReading;
struct LightSensorReadingChangedEventArgs;

// The vtables keep the SDK's one-slot-per-line layout.
// clang-format off

// TypedEventHandler<LightSensor, LightSensorReadingChangedEventArgs>:
// IUnknown, then Invoke.
struct ReadingChangedHandler;
struct ReadingChangedHandlerVtbl {
  UnknownSlots<ReadingChangedHandler> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(ReadingChangedHandler* self, LightSensor* sender,
                                     LightSensorReadingChangedEventArgs* args);
};
struct ReadingChangedHandler {
  const ReadingChangedHandlerVtbl* lpVtbl;
};

// ILightSensorStatics.
struct LightSensorStatics;
struct LightSensorStaticsVtbl {
  InspectableSlots<LightSensorStatics> inspectable;
  HRESULT(STDMETHODCALLTYPE* GetDefault)(LightSensorStatics* self, LightSensor** result);
};
struct LightSensorStatics {
  const LightSensorStaticsVtbl* lpVtbl;
};

// ILightSensor.
struct LightSensorVtbl {
  InspectableSlots<LightSensor> inspectable;
  HRESULT(STDMETHODCALLTYPE* GetCurrentReading)(LightSensor* self, LightSensorReading** value);
  HRESULT(STDMETHODCALLTYPE* get_MinimumReportInterval)(LightSensor* self, UINT32* value);
  HRESULT(STDMETHODCALLTYPE* put_ReportInterval)(LightSensor* self, UINT32 value);
  Slot get_ReportInterval;
  HRESULT(STDMETHODCALLTYPE* add_ReadingChanged)(LightSensor* self, ReadingChangedHandler* handler,
                                                 EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_ReadingChanged)(LightSensor* self, EventRegistrationToken token);
};
struct LightSensor {
  const LightSensorVtbl* lpVtbl;
};

// ILightSensorReading.
struct LightSensorReadingVtbl {
  InspectableSlots<LightSensorReading> inspectable;
  Slot get_Timestamp;
  HRESULT(STDMETHODCALLTYPE* get_IlluminanceInLux)(LightSensorReading* self, FLOAT* value);
};
struct LightSensorReading {
  const LightSensorReadingVtbl* lpVtbl;
};

// ILightSensorReadingChangedEventArgs.
struct LightSensorReadingChangedEventArgsVtbl {
  InspectableSlots<LightSensorReadingChangedEventArgs> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Reading)(LightSensorReadingChangedEventArgs* self,
                                          LightSensorReading** value);
};
struct LightSensorReadingChangedEventArgs {
  const LightSensorReadingChangedEventArgsVtbl* lpVtbl;
};

// clang-format on

static_assert(slot(offsetof(ReadingChangedHandlerVtbl, Invoke)) == 3);
static_assert(slot(offsetof(LightSensorStaticsVtbl, GetDefault)) == 6);
static_assert(sizeof(LightSensorStaticsVtbl) == 7 * sizeof(void*));
static_assert(slot(offsetof(LightSensorVtbl, GetCurrentReading)) == 6);
static_assert(slot(offsetof(LightSensorVtbl, get_MinimumReportInterval)) == 7);
static_assert(slot(offsetof(LightSensorVtbl, put_ReportInterval)) == 8);
static_assert(slot(offsetof(LightSensorVtbl, add_ReadingChanged)) == 10);
static_assert(slot(offsetof(LightSensorVtbl, remove_ReadingChanged)) == 11);
static_assert(sizeof(LightSensorVtbl) == 12 * sizeof(void*));
static_assert(slot(offsetof(LightSensorReadingVtbl, get_IlluminanceInLux)) == 7);
static_assert(slot(offsetof(LightSensorReadingChangedEventArgsVtbl, get_Reading)) == 6);
static_assert(sizeof(EventRegistrationToken) == 8);

// The IIDs, as the SDK spells them. The handler's is the WinRT pinterface
// IID of TypedEventHandler`2 ({9de1c534-6ae1-11e0-84e1-18a05d7f3a7d}) over
// rc(Windows.Devices.Sensors.LightSensor;{f84c0718-…}) and
// rc(Windows.Devices.Sensors.LightSensorReadingChangedEventArgs;{a3a2f4cf-…});
// recomputing it from that signature gives this value (the same computation
// gives the Geolocator's operation IIDs above).
inline constexpr GUID kIidLightSensorStatics = {
    0x45db8c84, 0xc3a8, 0x471e, {0x9a, 0x53, 0x64, 0x57, 0xfa, 0xd8, 0x7c, 0x0e}};
inline constexpr GUID kIidLightSensor = {
    0xf84c0718, 0x0c54, 0x47ae, {0x92, 0x2e, 0x78, 0x9f, 0x57, 0xfb, 0x03, 0xa0}};
inline constexpr GUID kIidLightSensorReading = {
    0xffdf6300, 0x227c, 0x4d2b, {0xb3, 0x02, 0xfc, 0x01, 0x42, 0x48, 0x5c, 0x68}};
inline constexpr GUID kIidLightSensorReadingChangedEventArgs = {
    0xa3a2f4cf, 0x258b, 0x420c, {0xb8, 0xab, 0x8e, 0xdd, 0x60, 0x1e, 0xcf, 0x50}};
inline constexpr GUID kIidReadingChangedHandler = {
    0x8de40b7e, 0xf260, 0x5deb, {0x8c, 0xcb, 0x2e, 0xa7, 0x31, 0xc6, 0xc9, 0xcd}};

static_assert(same_guid(kIidLightSensorStatics,
                        guid_from_text("45DB8C84-C3A8-471E-9A53-6457FAD87C0E")));
static_assert(same_guid(kIidLightSensor, guid_from_text("F84C0718-0C54-47AE-922E-789F57FB03A0")));
static_assert(same_guid(kIidLightSensorReading,
                        guid_from_text("FFDF6300-227C-4D2B-B302-FC0142485C68")));
static_assert(same_guid(kIidLightSensorReadingChangedEventArgs,
                        guid_from_text("A3A2F4CF-258B-420C-B8AB-8EDD601ECF50")));
static_assert(same_guid(kIidReadingChangedHandler,
                        guid_from_text("8de40b7e-f260-5deb-8ccb-2ea731c6c9cd")));

}  // namespace ambrelle::winrt
