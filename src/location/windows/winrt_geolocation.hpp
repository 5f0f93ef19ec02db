#pragma once
// Our own declarations of the few Windows.Devices.Geolocation types the OS
// location query uses; mingw-w64 ships none of them. They are written from
// the documented ABI (windows.devices.geolocation.h of the Windows SDK) as
// C-style vtables (support/windows/winrt_abi.hpp), so that every slot the
// query calls is checked below by its offset, and every IID against its
// textual form in the SDK.
//
// Only what the query calls is named; the slots it skips are kept as
// placeholders of the right size. Everything derives from IInspectable
// (slots 0-5) except the completion handlers, which derive from IUnknown
// (slots 0-2).

#include <windows.h>

#include <asyncinfo.h>
#include <hstring.h>
#include <inspectable.h>

#include <cstddef>
#include <cstdint>

#include "support/windows/winrt_abi.hpp"

namespace ambrelle::winrt {

inline constexpr wchar_t kGeolocatorClass[] = L"Windows.Devices.Geolocation.Geolocator";

// Windows.Devices.Geolocation.GeolocationAccessStatus (a 32-bit enum):
// Unspecified 0, Allowed 1, Denied 2.
using GeolocationAccessStatus = std::int32_t;

// Windows.Devices.Geolocation.BasicGeoposition.
struct BasicGeoposition {
  double Latitude;
  double Longitude;
  double Altitude;
};
static_assert(sizeof(BasicGeoposition) == 24);

// The vtables keep the SDK's one-slot-per-line layout.
// clang-format off

struct AccessOperation;
struct PositionOperation;
struct Geoposition;
struct Geopoint;

// AsyncOperationCompletedHandler<GeolocationAccessStatus> and
// AsyncOperationCompletedHandler<Geoposition>: IUnknown, then Invoke.
template <typename Operation>
struct CompletedHandler;
template <typename Operation>
struct CompletedHandlerVtbl {
  UnknownSlots<CompletedHandler<Operation>> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(CompletedHandler<Operation>* self, Operation* operation,
                                     AsyncStatus status);
};
template <typename Operation>
struct CompletedHandler {
  const CompletedHandlerVtbl<Operation>* lpVtbl;
};

// IAsyncOperation<GeolocationAccessStatus>.
struct AccessOperationVtbl {
  InspectableSlots<AccessOperation> inspectable;
  HRESULT(STDMETHODCALLTYPE* put_Completed)(AccessOperation* self,
                                            CompletedHandler<AccessOperation>* handler);
  Slot get_Completed;
  HRESULT(STDMETHODCALLTYPE* GetResults)(AccessOperation* self, GeolocationAccessStatus* results);
};
struct AccessOperation {
  const AccessOperationVtbl* lpVtbl;
};

// IAsyncOperation<Geoposition>.
struct PositionOperationVtbl {
  InspectableSlots<PositionOperation> inspectable;
  HRESULT(STDMETHODCALLTYPE* put_Completed)(PositionOperation* self,
                                            CompletedHandler<PositionOperation>* handler);
  Slot get_Completed;
  HRESULT(STDMETHODCALLTYPE* GetResults)(PositionOperation* self, Geoposition** results);
};
struct PositionOperation {
  const PositionOperationVtbl* lpVtbl;
};

// IGeolocatorStatics.
struct GeolocatorStatics;
struct GeolocatorStaticsVtbl {
  InspectableSlots<GeolocatorStatics> inspectable;
  HRESULT(STDMETHODCALLTYPE* RequestAccessAsync)(GeolocatorStatics* self, AccessOperation** result);
  Slot GetGeopositionHistoryAsync;
  Slot GetGeopositionHistoryWithDurationAsync;
};
struct GeolocatorStatics {
  const GeolocatorStaticsVtbl* lpVtbl;
};

// IGeolocator.
struct Geolocator;
struct GeolocatorVtbl {
  InspectableSlots<Geolocator> inspectable;
  Slot get_DesiredAccuracy;
  Slot put_DesiredAccuracy;
  Slot get_MovementThreshold;
  Slot put_MovementThreshold;
  Slot get_ReportInterval;
  Slot put_ReportInterval;
  Slot get_LocationStatus;
  HRESULT(STDMETHODCALLTYPE* GetGeopositionAsync)(Geolocator* self, PositionOperation** value);
  Slot GetGeopositionAsyncWithAgeAndTimeout;
  Slot add_PositionChanged;
  Slot remove_PositionChanged;
  Slot add_StatusChanged;
  Slot remove_StatusChanged;
};
struct Geolocator {
  const GeolocatorVtbl* lpVtbl;
};

// IGeoposition; its coordinate is an IGeocoordinate, of which the query only
// asks for IGeocoordinateWithPoint.
struct GeopositionVtbl {
  InspectableSlots<Geoposition> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Coordinate)(Geoposition* self, IInspectable** value);
  Slot get_CivicAddress;
};
struct Geoposition {
  const GeopositionVtbl* lpVtbl;
};

// IGeocoordinateWithPoint.
struct GeocoordinateWithPoint;
struct GeocoordinateWithPointVtbl {
  InspectableSlots<GeocoordinateWithPoint> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Point)(GeocoordinateWithPoint* self, Geopoint** value);
};
struct GeocoordinateWithPoint {
  const GeocoordinateWithPointVtbl* lpVtbl;
};

// IGeopoint.
struct GeopointVtbl {
  InspectableSlots<Geopoint> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Position)(Geopoint* self, BasicGeoposition* value);
};
struct Geopoint {
  const GeopointVtbl* lpVtbl;
};

// clang-format on

static_assert(slot(offsetof(CompletedHandlerVtbl<AccessOperation>, Invoke)) == 3);
static_assert(slot(offsetof(CompletedHandlerVtbl<PositionOperation>, Invoke)) == 3);
static_assert(slot(offsetof(AccessOperationVtbl, put_Completed)) == 6);
static_assert(slot(offsetof(AccessOperationVtbl, GetResults)) == 8);
static_assert(slot(offsetof(PositionOperationVtbl, put_Completed)) == 6);
static_assert(slot(offsetof(PositionOperationVtbl, GetResults)) == 8);
static_assert(slot(offsetof(GeolocatorStaticsVtbl, RequestAccessAsync)) == 6);
static_assert(sizeof(GeolocatorStaticsVtbl) == 9 * sizeof(void*));
static_assert(slot(offsetof(GeolocatorVtbl, GetGeopositionAsync)) == 13);
static_assert(sizeof(GeolocatorVtbl) == 19 * sizeof(void*));
static_assert(slot(offsetof(GeopositionVtbl, get_Coordinate)) == 6);
static_assert(slot(offsetof(GeocoordinateWithPointVtbl, get_Point)) == 6);
static_assert(slot(offsetof(GeopointVtbl, get_Position)) == 6);
static_assert(slot(offsetof(InspectableSlots<Geopoint>, GetTrustLevel)) == 5);

// The IIDs, as the SDK spells them. The four of the parameterized types are
// the WinRT pinterface IIDs of IAsyncOperation`1 and
// AsyncOperationCompletedHandler`1 over
// enum(Windows.Devices.Geolocation.GeolocationAccessStatus;i4) and
// rc(Windows.Devices.Geolocation.Geoposition;{c18d0454-...}); recomputing
// them from those signatures gives the same values.
inline constexpr GUID kIidGeolocatorStatics = {
    0x9a8e7571, 0x2df5, 0x4591, {0x9f, 0x87, 0xeb, 0x5f, 0xd8, 0x94, 0xe9, 0xb7}};
inline constexpr GUID kIidGeolocator = {
    0xa9c3bf62, 0x4524, 0x4989, {0x8a, 0xa9, 0xde, 0x01, 0x9d, 0x2e, 0x55, 0x1f}};
inline constexpr GUID kIidGeocoordinateWithPoint = {
    0xfeea0525, 0xd22c, 0x4d46, {0xb5, 0x27, 0x0b, 0x96, 0x06, 0x6f, 0xc7, 0xdb}};
// IAsyncOperation<GeolocationAccessStatus>
inline constexpr GUID kIidAccessOperation = {
    0xde2b24d0, 0xb726, 0x57b1, {0xa7, 0xc5, 0xe5, 0xa1, 0x39, 0x32, 0xb7, 0xde}};
inline constexpr GUID kIidAccessCompletedHandler = {
    0xf3524c93, 0xe5c7, 0x5b88, {0xbe, 0xdb, 0xd3, 0xe6, 0x37, 0xcf, 0xf2, 0x71}};
// IAsyncOperation<Geoposition>
inline constexpr GUID kIidPositionOperation = {
    0xee73ecf0, 0x099d, 0x57e5, {0x84, 0x07, 0x5b, 0x32, 0xe5, 0xaf, 0x1c, 0xc4}};
inline constexpr GUID kIidPositionCompletedHandler = {
    0x7668a704, 0x244e, 0x5e12, {0x8d, 0xcb, 0x92, 0xa3, 0x29, 0x9e, 0xba, 0x26}};

static_assert(same_guid(kIidGeolocatorStatics,
                        guid_from_text("9A8E7571-2DF5-4591-9F87-EB5FD894E9B7")));
static_assert(same_guid(kIidGeolocator, guid_from_text("A9C3BF62-4524-4989-8AA9-DE019D2E551F")));
static_assert(same_guid(kIidGeocoordinateWithPoint,
                        guid_from_text("FEEA0525-D22C-4D46-B527-0B96066FC7DB")));
static_assert(same_guid(kIidAccessOperation,
                        guid_from_text("de2b24d0-b726-57b1-a7c5-e5a13932b7de")));
static_assert(same_guid(kIidAccessCompletedHandler,
                        guid_from_text("f3524c93-e5c7-5b88-bedb-d3e637cff271")));
static_assert(same_guid(kIidPositionOperation,
                        guid_from_text("ee73ecf0-099d-57e5-8407-5b32e5af1cc4")));
static_assert(same_guid(kIidPositionCompletedHandler,
                        guid_from_text("7668a704-244e-5e12-8dcb-92a3299eba26")));

// The IIDs of the handlers an operation takes.
template <typename Operation>
inline constexpr const GUID& kIidCompletedHandler = kIidAccessCompletedHandler;
template <>
inline constexpr const GUID& kIidCompletedHandler<PositionOperation> = kIidPositionCompletedHandler;

}  // namespace ambrelle::winrt
