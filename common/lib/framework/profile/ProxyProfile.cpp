/*
 * Presents an ordered list of readers as one profile: a lookup goes to the first reader that has
 * the spec, and changes go to a separate writer. Subtrees are not merged, so iteration and
 * getSubtree show the entries of one reader only. Written values are visible through get only if
 * the writer was also added as a reader. Policy readers form a list of their own, which IsEditable
 * alone consults.
 */
#include "common/lib/framework/profile/ProxyProfile.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"
#include "common/lib/framework/util/FrameworkExceptions.h"

namespace Korvath::Profile {

namespace {

// Walks one reader's subtree; when that walk ends the reader is let go, so the iterator equals the
// proxy's end.
class ProxyProfilePlainIterator final : public ProfileIteratorImpl {
public:
    // The end iterator: without a reader or a current position it equals each finished walk over
    // the same proxy.
    explicit ProxyProfilePlainIterator(SmartPtr<ProxyProfile> profile) : profile_(std::move(profile)) {}
    ProxyProfilePlainIterator(SmartPtr<ProxyProfile> profile, const String& spec, SmartPtr<IProfileReader> reader)
        : profile_(std::move(profile)), spec_(spec), reader_(std::move(reader)) {
        current_ = std::make_unique<ProfileIterator>(reader_->begin(spec));
        settle();
    }
    // Written out because unique_ptr cannot be copied; the copy gets its own inner iterator and
    // advances independently.
    ProxyProfilePlainIterator(const ProxyProfilePlainIterator& other)
        : profile_(other.profile_), spec_(other.spec_), reader_(other.reader_) {
        if (other.current_) current_ = std::make_unique<ProfileIterator>(*other.current_);
    }

    ProfileIteratorImpl* clone() const override { return new ProxyProfilePlainIterator(*this); }

    bool equals(const ProfileIteratorImpl& other) const override {
        const auto* o = dynamic_cast<const ProxyProfilePlainIterator*>(&other);
        if (!o || !profile_.same_object(o->profile_)) return false;
        // Settles the cases where at least one side has ended: they are equal only if both have.
        // The inner iterators are compared only when both exist.
        if (!current_ || !o->current_) return !current_ && !o->current_;
        return *current_ == *o->current_;
    }

    ProfileItem& current() override {
        if (!current_) throw Korvath::Util::NullPointerDereferenceException(u"ProxyProfilePlainIterator::current", __LINE__, kProxyProfileFile);
        return **current_;
    }

    void increment() override {
        if (!current_) throw Korvath::Util::NullPointerDereferenceException(u"ProxyProfilePlainIterator::increment", __LINE__, kProxyProfileFile);
        ++*current_;
        settle();
    }

private:
    // Runs after construction and after each step, so an empty subtree is at its end from the
    // start. The inner iterator must be compared before the reader is released, since the reader
    // supplies the end.
    void settle() {
        if (*current_ == reader_->end()) {
            current_.reset();
            reader_.reset();
        }
    }

    SmartPtr<ProxyProfile> profile_;
    String spec_;
    SmartPtr<IProfileReader> reader_;
    std::unique_ptr<ProfileIterator> current_;
};

}  // namespace

SmartPtr<IProxyProfile> ProxyProfile::create(bool flag) { return SelfReferencingClass::create(flag); }

String ProxyProfile::get(const String& spec) {
    // Order is precedence: if readers 0 and 1 both hold "a/b", the value of reader 0 is returned.
    for (const auto& reader : readers_)
        if (reader->exists(spec)) return reader->get(spec);
    throw BadSpecException(spec, u"ProxyProfile::get()", __LINE__, kProxyProfileFile);
}

bool ProxyProfile::exists(const String& spec) {
    for (const auto& reader : readers_)
        if (reader->exists(spec)) return true;
    return false;
}

ProfileIterator ProxyProfile::begin(const String& spec) {
    SmartPtr<ProxyProfile> me = self();
    // If reader 0 has "a/" with x and reader 1 has "a/" with y, the walk gives x only, though
    // get("a/y") still finds the second value.
    for (const auto& reader : readers_)
        if (reader->exists(spec))
            return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new ProxyProfilePlainIterator(me, spec, reader)));
    return end();
}

ProfileIterator ProxyProfile::end() {
    return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new ProxyProfilePlainIterator(self())));
}

// A subtree that no reader holds gives an empty sequence, not an error.
ProfileSequence ProxyProfile::getSubtree(const String& spec) { return collectItems(begin(spec), end()); }

void ProxyProfile::put(const String& spec, const String& value, bool create) {
    writer_.checked_get()->put(spec, value, create);
}

void ProxyProfile::putSubtree(const String& spec) { writer_.checked_get()->putSubtree(spec); }

void ProxyProfile::erase(const String& spec, bool recursive) { writer_.checked_get()->erase(spec, recursive); }

void ProxyProfile::flush(bool force) { writer_.checked_get()->flush(force); }

int ProxyProfile::addReader(SmartPtr<IProfileReader> reader) {
    readers_.push_back(reader);
    // The position of the new reader, as getReader takes it. Being last, it is asked after all
    // others.
    return static_cast<int>(readers_.size()) - 1;
}

int ProxyProfile::addPolicyReader(SmartPtr<IProfileReader> reader) {
    policyReaders_.push_back(reader);
    // Counts within the policy list, so it is no index for getReader.
    return static_cast<int>(policyReaders_.size()) - 1;
}

SmartPtr<IProfileReader> ProxyProfile::getReader(unsigned index) {
    // Checked by hand because operator[] does not test its range.
    if (index >= readers_.size()) throw std::out_of_range("invalid vector<T> subscript");
    return readers_[index];
}

// Editable unless a policy reader says otherwise. The first "0" or "1" in reader order decides;
// another value denies for now, but a later reader can override it: "x" then "1" gives true, "x"
// alone gives false.
bool ProxyProfile::IsEditable(const String& spec) {
    bool result = true;
    for (const auto& reader : policyReaders_) {
        if (!reader->exists(spec)) continue;
        const std::string value = reader->get(spec).ansi();
        if (value == "0") return false;
        if (value == "1") return true;
        result = false;
    }
    return result;
}

}  // namespace Korvath::Profile
