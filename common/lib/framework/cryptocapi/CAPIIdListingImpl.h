#pragma once
// Digital-id listing (service 13): the certificates of a system store that have a private-key
// reference and pass the criteria.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPIIdListingImpl : public IIdListing {
public:
    explicit CAPIIdListingImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    // The current user's (or the machine's) "MY" store, in enumeration order.
    void listId(const SearchCriteria& criteria, std::list<SmartPtr<IDigitalId>>& ids) override;

    // Store names "MY", "CA", "ROOT", "SPC" only (InvalidArgumentException otherwise).
    virtual void _listIdFromSystemStore(const SearchCriteria& criteria, const String& storeName,
                                        std::list<SmartPtr<IDigitalId>>& ids);
    virtual bool _certCtxMatchesCriteria(pc::PCCERT_CONTEXT cert, const SearchCriteria& criteria, String& subject);
    virtual bool _subStringMatch(pc::PCCERT_CONTEXT cert, const SearchCriteria& criteria, String& subject);
    virtual bool _extSubStringMatch(pc::PCCERT_CONTEXT cert, int32_t extFlags, const String& issuer);
    virtual bool _keyUsageMatch(pc::PCCERT_CONTEXT cert, int32_t required, const CertInfo& info);
    virtual bool _extPropertyMatch(pc::PCCERT_CONTEXT cert, int32_t extFlags, const String& policy, const CertInfo& info);
    virtual bool _certIsValid(pc::PCCERT_CONTEXT cert, const SmartPtr<ICertValidation>& validation, int32_t ignoreMask);

protected:
    // A listed id whose key the module's profile settings open.
    SmartPtr<IDigitalId> makeDigitalId(pc::PCCERT_CONTEXT cert, const CertCtxInfo& info, const String& friendlyName);
    static void checkStoreName(const String& storeName, const char* function);

private:
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
