#include "VemoInterface.h"

#include <gtest/gtest.h>

namespace {

using vemo::VemoGuid;
using vemo::VemoInterface;
using vemo::VemoInterfacePtr_T;

class IAlpha : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x11111111, 0x1111, 0x1111, 1, 1, 1, 1, 1, 1, 1, 1)
    virtual int AlphaValue() = 0;
};

class IBeta : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x22222222, 0x2222, 0x2222, 2, 2, 2, 2, 2, 2, 2, 2)
    virtual int BetaValue() = 0;
};

// Declares no identifier of its own, so it answers to VemoInterface's.
class INoOwnId : public VemoInterface {};

int g_Destroyed = 0;

class Alpha final : public vemo::VemoInterfaceImpl<IAlpha> {
public:
    ~Alpha() override { ++g_Destroyed; }
    int AlphaValue() override { return 1; }
};

// Two faces, one count.
class AlphaBetaBase : public vemo::VemoInterfaceBase, public IAlpha, public IBeta {
public:
    explicit AlphaBetaBase(int value) : m_Value(value) {}
    ~AlphaBetaBase() override { ++g_Destroyed; }
    int AlphaValue() override { return m_Value; }
    int BetaValue() override { return m_Value * 2; }

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        if (iid == IAlpha::IID()) {
            *ppInterface = static_cast<IAlpha*>(this);
        } else if (iid == IBeta::IID()) {
            *ppInterface = static_cast<IBeta*>(this);
        } else {
            return VEMO_NO_INTERFACE;
        }
        static_cast<IAlpha*>(this)->Acquire();
        return VEMO_OK;
    }

private:
    int m_Value;
};
using AlphaBeta = vemo::VemoInterfaceMultiImpl<AlphaBetaBase, IAlpha, int>;

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { g_Destroyed = 0; }
};

TEST_F(InterfaceTest, CreatedObjectIsHandedOutWithOneReferenceAndDiesOnLastRelease) {
    IAlpha* pRaw = nullptr;
    ASSERT_EQ(vemo::VemoCreateAcquired(new Alpha(), &pRaw), VEMO_OK);
    {
        VemoInterfacePtr_T<IAlpha> holder;
        holder.Attach(pRaw);
        EXPECT_EQ(static_cast<Alpha*>(pRaw)->QueryRefCount(), 1u);
        VemoInterfacePtr_T<IAlpha> copy = holder;
        EXPECT_EQ(static_cast<Alpha*>(pRaw)->QueryRefCount(), 2u);
    }
    EXPECT_EQ(g_Destroyed, 1);
}

TEST_F(InterfaceTest, CreatingIntoNullOutPointerIsInvalidArgument) {
    EXPECT_EQ(vemo::VemoCreateAcquired(new Alpha(), static_cast<IAlpha**>(nullptr)), VEMO_INVALID_ARG);
    EXPECT_EQ(g_Destroyed, 1);  // nothing leaks
}

TEST_F(InterfaceTest, SingleInterfaceAnswersRootAndOwnIdentityOnly) {
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    auto* pAlpha = static_cast<Alpha*>(alpha.GetPtr());

    void* pOut = nullptr;
    ASSERT_EQ(alpha->QueryInterface(VemoInterface::IID(), &pOut), VEMO_OK);
    EXPECT_EQ(pOut, static_cast<VemoInterface*>(static_cast<IAlpha*>(pAlpha)));
    static_cast<VemoInterface*>(pOut)->Release();

    void* const sentinel = reinterpret_cast<void*>(0x1234);
    pOut = sentinel;
    EXPECT_EQ(alpha->QueryInterface(IBeta::IID(), &pOut), VEMO_NO_INTERFACE);
    EXPECT_EQ(pOut, sentinel);  // left as it was
    EXPECT_EQ(pAlpha->QueryRefCount(), 1u);
}

TEST_F(InterfaceTest, InterfaceWithoutOwnIdentifierAnswersToRootIdentifier) {
    EXPECT_EQ(INoOwnId::IID(), VemoInterface::IID());
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    auto noOwnId = VemoInterfacePtr_T<INoOwnId>::QueryFrom(alpha);
    EXPECT_NE(noOwnId.GetPtr(), nullptr);
}

TEST_F(InterfaceTest, AssigningHeldPointerChangesNoCount) {
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    auto* pAlpha = static_cast<Alpha*>(alpha.GetPtr());
    alpha = alpha.GetPtr();
    alpha = alpha;  // self copy-assignment
    EXPECT_EQ(pAlpha->QueryRefCount(), 1u);
    EXPECT_EQ(g_Destroyed, 0);
}

TEST_F(InterfaceTest, AssigningOnlyHeldObjectThroughAnotherFaceKeepsItAlive) {
    VemoInterfacePtr_T<VemoInterface> root;
    {
        VemoInterfacePtr_T<IAlpha> alpha(new AlphaBeta(3));
        root = VemoInterfacePtr_T<VemoInterface>::QueryFrom(alpha);
    }
    // root is the only holder; assign it the same object's IBeta face seen as the root.
    auto beta = VemoInterfacePtr_T<IBeta>::QueryFrom(root);
    ASSERT_NE(beta.GetPtr(), nullptr);
    IBeta* pBeta = beta.GetPtr();
    beta.Reset();  // root holds the only reference again
    root = static_cast<VemoInterface*>(pBeta);
    EXPECT_EQ(g_Destroyed, 0);
    EXPECT_EQ(VemoInterfacePtr_T<IBeta>::QueryFrom(root)->BetaValue(), 6);
    root.Reset();
    EXPECT_EQ(g_Destroyed, 1);
}

TEST_F(InterfaceTest, MultiInterfaceObjectHasOneCountAndOneRootFace) {
    VemoInterfacePtr_T<IAlpha> alpha(new AlphaBeta(5));
    auto* pObject = static_cast<AlphaBeta*>(static_cast<AlphaBetaBase*>(alpha.GetPtr()));
    auto beta = VemoInterfacePtr_T<IBeta>::QueryFrom(alpha);
    ASSERT_NE(beta.GetPtr(), nullptr);
    EXPECT_EQ(beta->BetaValue(), 10);
    EXPECT_EQ(pObject->QueryRefCount(), 2u);

    auto rootFromAlpha = VemoInterfacePtr_T<VemoInterface>::QueryFrom(alpha);
    auto rootFromBeta = VemoInterfacePtr_T<VemoInterface>::QueryFrom(beta);
    EXPECT_EQ(rootFromAlpha.GetPtr(), rootFromBeta.GetPtr());
    EXPECT_EQ(rootFromAlpha.GetPtr(), static_cast<VemoInterface*>(static_cast<IAlpha*>(pObject)));
    EXPECT_EQ(pObject->QueryRefCount(), 4u);

    void* pOut = nullptr;
    EXPECT_EQ(beta->QueryInterface(VemoGuid{0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}}, &pOut), VEMO_NO_INTERFACE);

    alpha.Reset();
    rootFromAlpha.Reset();
    rootFromBeta.Reset();
    EXPECT_EQ(g_Destroyed, 0);
    beta.Reset();
    EXPECT_EQ(g_Destroyed, 1);
}

TEST_F(InterfaceTest, QueryFromNullGivesNullWithoutCall) {
    VemoInterfacePtr_T<IAlpha> empty;
    EXPECT_EQ(VemoInterfacePtr_T<IBeta>::QueryFrom(empty).GetPtr(), nullptr);
    EXPECT_EQ(VemoInterfacePtr_T<IBeta>::QueryFrom(static_cast<IAlpha*>(nullptr)).GetPtr(), nullptr);
}

TEST_F(InterfaceTest, FailedQueryGivesNull) {
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    EXPECT_EQ(VemoInterfacePtr_T<IBeta>::QueryFrom(alpha).GetPtr(), nullptr);
    EXPECT_EQ(static_cast<Alpha*>(alpha.GetPtr())->QueryRefCount(), 1u);
}

TEST_F(InterfaceTest, AddressOperatorReleasesHeldPointerForOutParameter) {
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    IAlpha** ppOut = &alpha;
    EXPECT_EQ(g_Destroyed, 1);
    EXPECT_EQ(*ppOut, nullptr);
    ASSERT_EQ(vemo::VemoCreateAcquired(new Alpha(), ppOut), VEMO_OK);
    EXPECT_EQ(static_cast<Alpha*>(alpha.GetPtr())->QueryRefCount(), 1u);
}

TEST_F(InterfaceTest, MoveTransfersTheReference) {
    VemoInterfacePtr_T<IAlpha> alpha(new Alpha());
    auto* pAlpha = static_cast<Alpha*>(alpha.GetPtr());
    VemoInterfacePtr_T<IAlpha> moved = std::move(alpha);
    EXPECT_EQ(alpha.GetPtr(), nullptr);  // NOLINT: checking the moved-from state
    EXPECT_EQ(pAlpha->QueryRefCount(), 1u);
    VemoInterfacePtr_T<IAlpha> other(new Alpha());
    other = std::move(moved);
    EXPECT_EQ(g_Destroyed, 1);
    EXPECT_EQ(other.GetPtr(), pAlpha);
}

}  // namespace
